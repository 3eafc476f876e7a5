#pragma once
// What the push message list tells the screen that opened it (the main screen). Optional.

#include <string>

namespace samblor {

class pushviewDelegate {
 public:
  virtual ~pushviewDelegate() = default;
  // The user chose WATCH on a share message; `remark` is the message's remark.
  virtual void liveVideoWithRemark(const std::string& /*remark*/) {}
};

}  // namespace samblor
