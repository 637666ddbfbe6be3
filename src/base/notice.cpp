/*
 * Turns a Notice into its JSON object; tone_name gives each tone its text, and any value outside
 * the enum also gives "info".
 */
#include "base/notice.h"

namespace tw {

const char* tone_name(NoticeTone tone) {
  switch (tone) {
    case NoticeTone::Ok:
      return "ok";
    case NoticeTone::Error:
      return "error";
    case NoticeTone::Info:
      break;
  }
  return "info";
}

Json write_notice(const Notice& notice) {
  Json j = Json::object();
  j["text"] = notice.text;
  j["tone"] = tone_name(notice.tone);
  return j;
}

}  // namespace tw
