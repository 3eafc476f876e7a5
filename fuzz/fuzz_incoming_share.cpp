// Share links and share info texts come from anyone who can send one: read and check them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/IncomingShare.h"
#include "device/Device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace samblor;
  for (const auto& r : {IncomingShare::readLink(text), IncomingShare::readInfoText(text)}) {
    if (r.fields) {
      auto device = IncomingShare::makeDevice(*r.fields);
      if (!device || device->udid().empty()) __builtin_trap();
    }
  }
  return 0;
}
