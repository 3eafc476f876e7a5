#pragma once
// One live-view history entry: which device channel a grid position showed.

namespace samblor {

struct ConnectionRecord {
  int deviceId = -1;
  int channel = -1;
  bool operator==(const ConnectionRecord&) const = default;
};

}  // namespace samblor
