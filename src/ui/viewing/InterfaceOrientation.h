#pragma once
// The phone's four interface orientations, for the screens' rotation rules.

namespace samblor {

enum class InterfaceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// Every screen of the viewing files turns to all but upside-down portrait.
inline bool allowsOrientation(InterfaceOrientation orientation) {
  return orientation != InterfaceOrientation::PortraitUpsideDown;
}

}  // namespace samblor
