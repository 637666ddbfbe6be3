#pragma once
// A message for the page: the payload of the "notice" event and the notice of an account status.
#include <string>

#include "base/json.h"

namespace tw {

enum class NoticeTone { Info = 0, Ok = 1, Error = 2 };

struct Notice {
  std::string text;
  NoticeTone tone = NoticeTone::Info;
  bool operator==(const Notice&) const = default;
};

inline Notice new_notice(NoticeTone tone, std::string text) {
  return Notice{std::move(text), tone};
}

const char* tone_name(NoticeTone tone);  // "info", "ok", "error"
// {"text": ..., "tone": ...} in this order.
Json write_notice(const Notice& notice);

}  // namespace tw
