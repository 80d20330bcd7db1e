// SPDX-License-Identifier: MIT
// HudsonBase: one board of a Hudson message base, through the interface's
// 86 operations (msgbase/core/message_base.h), written once in EngineBase
// over the board's HudsonEngine (hudson_engine.h, where the files, the
// locks and the rules of the format are).
//
// What the interface does differently for Hudson is said in the engine's
// FormatRules (the format's own get_line end, the echoed state, a second
// lock_base answering true, the search loading the header it finds, no
// seconds kept); the few rules below cannot be fields. Every operation without
// a result keeps its status in last_status() and last_error(): 0 when it
// did what it was asked, else the error (kErrorLockFailed,
// kErrorMessageGone, a DOS error); nothing of a change was stored then
// unless a write failed.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_BASE_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_BASE_H_

#include <memory>
#include <string>

#include "msgbase/core/engine_base.h"
#include "msgbase/hudson/hudson_engine.h"

namespace morvalen {

class HudsonBase : public EngineBase {
 public:
  HudsonBase();
  ~HudsonBase() override;

  // The board's engine, for the format's own operations (check_base_files,
  // the counts in memory, last-read records, board highs, export lists).
  HudsonEngine& hudson() { return hudson_; }

  // The message being built starts with the names and subject "* Blank *",
  // the date 00-00-00 and the time 00:00.
  void start_new_message() override;
  // The texts are padded with zeros in front and their separators forced,
  // so "9:05" is 09:05; one that is then no date or time is not taken.
  void set_date(const std::string& date) override;
  void set_time(const std::string& time) override;
  // The low 16 bits of the number are stored, the format's numbers being
  // 16-bit.
  void set_last_read(int32_t user, int32_t number) override;

 private:
  explicit HudsonBase(std::unique_ptr<HudsonEngine> engine);

  HudsonEngine& hudson_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_BASE_H_
