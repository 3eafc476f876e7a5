#include "media/mp4/Mp4Descriptor.h"

#include "media/mp4/Mp4Errors.h"
#include "media/mp4/Mp4File.h"

namespace samblor {

SmartPtr<Mp4Property> Mp4Descriptor::FindField(const std::string& name) const {
  for (const auto& field : fields_) {
    if (field && field->NameIs(name)) return field;
  }
  return {};
}

int Mp4Descriptor::Write(Mp4File& file) {
  if (tag_ != kInitialObjectDescriptorTag) return 0;
  // Tag 0x10, size 7 in four-byte form, object descriptor id 1 with the reserved bits set, then
  // the OD, scene, audio, visual and graphics profile levels.
  static constexpr uint8_t kBytes[12] = {0x10, 0x80, 0x80, 0x80, 0x07, 0x00,
                                         0x4F, 0xFF, 0xFF, 0x0F, 0x7F, 0xFF};
  return file.Write(kBytes, sizeof kBytes) == sizeof kBytes ? kMp4Ok : kMp4ErrShortWrite;
}

int Mp4DescriptorProperty::Write(Mp4File& file) {
  for (const auto& descriptor : descriptors_) {
    if (!descriptor) continue;
    if (int rc = descriptor->Write(file)) return rc;
  }
  return kMp4Ok;
}

}  // namespace samblor
