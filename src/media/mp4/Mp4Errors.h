#pragma once
// Result codes of the MP4 writer's classes (0 is success; failures are negative).

#include <cstdint>

namespace samblor {

inline constexpr const char* kMp4ErrorDomain = "Mp4WriterErrorDomain";

enum Mp4Result : int {
  kMp4Ok = 0,
  kMp4ErrGeneric = -1,         // no file/root box, a box that is never written directly, missing binding
  kMp4ErrAlreadyOpen = -10,    // a file is already open
  kMp4ErrCannotCreate = -11,   // the file cannot be created
  kMp4ErrNoFile = -12,         // no file or no root box
  kMp4ErrMissingChild = -13,   // a child slot is empty
  kMp4ErrMissingField = -14,   // a field slot is empty
  kMp4ErrShortWrite = -15,     // the file took fewer bytes than asked
  kMp4ErrFileFull = -16,       // the next sample would take the file past its 32-bit offsets
  kMp4ErrNoFileGiven = -17,    // no file given
  kMp4ErrBadUnit = -18,        // a NAL unit without a start code and header byte
  kMp4ErrSampleTooLarge = -19  // a sample that a 32-bit size cannot describe
};

// Every chunk offset and box size of the file is 32 bits, so no byte of mdat may lie at or past
// this position.
inline constexpr uint64_t kMp4MaxFileSize = 0xFFFFFFFFull;

}  // namespace samblor
