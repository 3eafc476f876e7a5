/*
 * Turns a reachability report into one flag word, built in a local and published by a single store
 * that replaces all earlier flags.
 */
#include "base/utilities/NETStatusObj.h"

namespace samblor {

NETStatusObj& NETStatusObj::sharedInstance() {
  static NETStatusObj flags;  // thread-safe creation
  return flags;
}

bool NETStatusObj::reachabilityChanged(int status, bool cellular, bool localWiFi) {
  uint8_t bits = 0;
  if (status != 0) {
    bits |= kHaveNet;
    if (cellular) bits |= k3G;
  } else if (localWiFi) {
    bits |= kWiFi;
  }
  bits_.store(bits);
  return status != 0;
}

}  // namespace samblor
