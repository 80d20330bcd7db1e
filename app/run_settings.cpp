// SPDX-License-Identifier: MIT
#include "app/run_settings.h"

#include <new>

#include "msgbase/areas/format_catalog.h"

namespace morvalen::notifier {

// Running out of memory while the engine is made also ends in null, so callers have one failure to
// test for; an engine whose open fails is destroyed on return.
std::unique_ptr<Engine> open_area_engine(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return nullptr;
  std::unique_ptr<Engine> engine;
  try {
    engine = make_engine(*format);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (engine == nullptr) return nullptr;
  engine->set_path(area_path_of(area_id));
  if (!engine->open(OpenMode::kReadWrite).ok()) return nullptr;
  return engine;
}

// Taking the pointer by reference leaves the caller's own null, so a second call does nothing.
void close_area_engine(std::unique_ptr<Engine>& engine) {
  if (engine == nullptr) return;
  // What the close says changes nothing: the run is over either way.
  (void)engine->close();
  engine.reset();
}

RunSettings& run_settings() {
  static RunSettings settings;
  return settings;
}

// Assigns into the one instance, so references from run_settings() stay valid.
void reset_run_settings() {
  RunSettings& settings = run_settings();
  settings.area_base.reset();
  settings = RunSettings();
}

// ProcessExit does not derive from std::exception, so handlers for that type let it pass.
void end_process(int code) { throw ProcessExit{code}; }

}  // namespace morvalen::notifier
