#pragma once
// An MPEG-4 descriptor inside a box. The writer emits only the initial object descriptor (tag 16)
// of iods, which has no fields and a fixed 12-byte form.

#include <cstdint>
#include <string>

#include "media/mp4/BaseObject.h"
#include "media/mp4/Mp4Array.h"
#include "media/mp4/Mp4Property.h"
#include "media/mp4/SmartPtr.h"

namespace samblor {

class Mp4File;

class Mp4Descriptor : public BaseObject {
 public:
  static constexpr uint8_t kInitialObjectDescriptorTag = 16;

  explicit Mp4Descriptor(uint8_t tag) : tag_(tag) {}

  uint8_t Tag() const { return tag_; }
  const Mp4Array<SmartPtr<Mp4Property>>& Fields() const { return fields_; }
  SmartPtr<Mp4Property> FindField(const std::string& name) const;
  int Write(Mp4File& file);

 private:
  uint8_t tag_;
  Mp4Array<SmartPtr<Mp4Property>> fields_;
};

// A field holding descriptors, written one after another.
class Mp4DescriptorProperty : public Mp4Property {
 public:
  explicit Mp4DescriptorProperty(const std::string& name) : Mp4Property(kMp4DescriptorList, 0, name) {}

  int64_t GetValue() const override { return descriptors_.Count(); }
  int Write(Mp4File& file) override;
  void AddDescriptor(const SmartPtr<Mp4Descriptor>& descriptor) { descriptors_.Add(descriptor); }
  const Mp4Array<SmartPtr<Mp4Descriptor>>& Descriptors() const { return descriptors_; }

 private:
  Mp4Array<SmartPtr<Mp4Descriptor>> descriptors_;
};

}  // namespace samblor
