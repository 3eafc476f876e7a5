/*
 * Opening a valid index replaces the content and re-arms the single error alert, while a refused
 * index leaves both the content and the alert flag alone.
 */
#include "ui/viewing/MediaPlayModel.h"

namespace samblor {

std::optional<std::string> MediaPlayModel::playRecordAtIndex(int index) {
  if (!records_ || index < 0 || static_cast<size_t>(index) >= records_->size()) return std::nullopt;
  currentContent_ = localMediaFilePath((*records_)[static_cast<size_t>(index)]);
  alerted_ = false;
  return currentContent_;
}

bool MediaPlayModel::playbackFailed() {
  if (!observing_ || alerted_) return false;
  alerted_ = true;
  return true;
}

}  // namespace samblor
