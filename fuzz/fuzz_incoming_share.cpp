// Share links, share info texts and pushes come from outside: read and check them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/IncomingShare.h"
#include "app/PushPayload.h"
#include "app/PushRemark.h"
#include "device/Device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view carries its own length and no terminating NUL is promised, so readers must stop at
  // size.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace samblor;
  // Both readers get the same bytes; whatever fields either accepts must build a device with a
  // non-empty udid.
  for (const auto& r : {IncomingShare::readLink(text), IncomingShare::readInfoText(text)}) {
    if (r.fields) {
      auto device = IncomingShare::makeDevice(*r.fields);
      if (!device || device->udid().empty()) __builtin_trap();
    }
  }
  // These results are dropped, as the calls only have to survive the input.
  const auto kind = PushRemark::kindOf(text, "AM3f9a0c7d1e2b4");
  (void)PushRemark::tagFor(kind);
  (void)PushRemark::sharedDeviceId(text);
  (void)PushRemark::field(text, 1, "ud=");
  if (auto alarm = PushRemark::alarmOf(text); alarm && alarm->channel < 0) __builtin_trap();
  // Only text that yields a dictionary gets here, and alert and remark must then each fit
  // kMaxText.
  if (auto dict = PushPayload::dictionaryFromJson(text)) {
    const PushPayload p = PushPayload::fromPropertyList(*dict);
    if (p.alert.size() > PushPayload::kMaxText || p.remark.size() > PushPayload::kMaxText) __builtin_trap();
  }
  return 0;
}
