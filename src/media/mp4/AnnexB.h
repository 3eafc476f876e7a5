#pragma once
// Finds the NAL units of an H.264 Annex-B buffer. A unit begins at a start code of either form
// (00 00 01 or 00 00 00 01; encoders and cameras use both, even inside one access unit) and ends
// where the next one begins; the zero bytes that trail a unit are not part of it.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace samblor {

// Calls `fn` with each unit, its start code included, in order. Bytes before the first start code
// belong to no unit and are skipped; so are start codes with nothing after them. Returns the number
// of units found.
size_t ForEachAnnexBUnit(const uint8_t* data, size_t length,
                         const std::function<void(const uint8_t* unit, size_t unitLength)>& fn);

}  // namespace samblor
