// LAN discovery answers, cloud status answers and distribution-mode chunks from arbitrary bytes:
// every read stays inside its message and the chunk framing hands out only whole bodies.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/controller/DiscoveryMessages.h"
#include "device/controller/DistributionUnwrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace samblor;
  if (auto a = LanAnswer::read(data, size)) {
    if (a->deviceId.size() > 32 || a->address.size() > 32) std::abort();
  }
  const auto s = StatusAnswer::read(data, size);
  if (s.deviceId.size() > 32 || s.address.size() > 32) std::abort();

  // The same bytes as a distribution stream, cut at a point the input chooses.
  DistributionUnwrapper u;
  size_t handed = 0, bodies = 0;
  auto sink = [&](const uint8_t* body, size_t n) {
    if (!body || n == 0 || n > 0xFFFF) std::abort();
    handed += n;
    ++bodies;
  };
  const size_t cut = size ? data[0] % (size + 1) : 0;
  u.append(data, cut, sink);
  u.append(data + cut, size - cut, sink);
  if (handed + bodies * DistributionUnwrapper::kHeaderSize + u.pending() > size) std::abort();
  return 0;
}
