#pragma once
// Told when one online-status poll pass has ended (possibly twice for one pass: once when every
// cloud question was answered, once 3 s after the loop).

namespace samblor {

class AllSearchDelegate {
 public:
  virtual ~AllSearchDelegate() = default;
  virtual void AllSearchdidEnd() = 0;
};

}  // namespace samblor
