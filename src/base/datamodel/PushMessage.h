#pragma once
// One received push message.

#include <string>

namespace samblor {

struct PushMessage {
  std::string pushid;  // arrival time as "yyyyMMddHHmm" (local time)
  std::string remark;  // the payload's kind marker and data
  std::string alert;   // the text shown to the user
  bool clicked = false;  // answered or opened

  void setClicked(bool v) { clicked = v; }
};

}  // namespace samblor
