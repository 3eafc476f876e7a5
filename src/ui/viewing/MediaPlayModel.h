#pragma once
// The movie player screen's rules without widgets: the list of recordings, which file an index
// plays, rotation while the player is or is not full screen, and one playback-error alert per
// opened recording while the screen is shown. Main thread only.

#include <optional>
#include <string>

#include "ui/viewing/InterfaceOrientation.h"
#include "ui/viewing/LocalMediaFile.h"

namespace samblor {

class MediaPlayModel {
 public:
  void setRecords(TQFileItemList records) { records_ = std::move(records); }
  const TQFileItemList& records() const { return records_; }

  // The file to play for `index`, and it becomes the current content; nothing (the content
  // stays) without a list or for an index outside it.
  std::optional<std::string> playRecordAtIndex(int index);
  const std::string& currentContent() const { return currentContent_; }

  // The screen observes the player only while it is shown.
  void startObserving() { observing_ = true; }
  void stopObserving() { observing_ = false; }
  bool isObserving() const { return observing_; }
  // Playback ended with an error: true when the alert is to be shown (once per opened content).
  bool playbackFailed();

  void willEnterFullScreen() { canRotate_ = false; }
  void willExitFullScreen() { canRotate_ = true; }
  bool canRotate() const { return canRotate_; }
  bool shouldAutorotateTo(InterfaceOrientation orientation) const {
    return canRotate_ && orientation != InterfaceOrientation::PortraitUpsideDown;
  }

 private:
  TQFileItemList records_;
  std::string currentContent_;
  bool observing_ = false;
  bool alerted_ = false;
  bool canRotate_ = true;
};

}  // namespace samblor
