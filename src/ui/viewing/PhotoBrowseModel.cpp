/*
 * Guards each access to the photo list with isValidIndex, so a stale or unset page yields an empty
 * string, a fallback or an InvalidIndex outcome instead of a bad read. The current page is stored
 * unchecked and tested when used.
 */
#include "ui/viewing/PhotoBrowseModel.h"

#include "platform/Log.h"

namespace samblor {

int PhotoBrowseModel::numberOfPages() const {
  SLOG_INFO("photoscount=%d", count());
  return count();
}

std::optional<int> PhotoBrowseModel::photoIndexForPage(int index) const {
  if (count() == 0) return std::nullopt;
  return isValidIndex(index) ? index : 0;
}

bool PhotoBrowseModel::scrolledToPage(int index) {
  SLOG_INFO("Scrolled to page # %d", index);
  auto page = photoIndexForPage(index);
  if (!page) return false;
  currentPage_ = *page;
  return true;
}

std::string PhotoBrowseModel::nameAt(int index) const {
  return isValidIndex(index) ? (*photos_)[static_cast<size_t>(index)].name : std::string();
}

std::string PhotoBrowseModel::filePathAt(int index) const {
  return isValidIndex(index) ? localMediaFilePath((*photos_)[static_cast<size_t>(index)]) : std::string();
}

std::string PhotoBrowseModel::currentName() const { return nameAt(currentPage_); }

PhotoBrowseModel::DeleteOutcome PhotoBrowseModel::deleteCurrent(
    const std::function<bool(const TQFileItem&)>& remove) {
  if (!isValidIndex(currentPage_)) {
    SLOG_INFO("Invalid image index!");
    return DeleteOutcome::InvalidIndex;
  }
  // This reference points into the list and is invalid after the erase below, so its last use is
  // in the failure log.
  const TQFileItem& item = (*photos_)[static_cast<size_t>(currentPage_)];
  if (!remove(item)) {
    SLOG_ERROR("Failed to delete file: %s", localMediaFilePath(item).c_str());
    return DeleteOutcome::Failed;
  }
  photos_->erase(photos_->begin() + currentPage_);
  if (photos_->empty()) return DeleteOutcome::Emptied;
  // With 3 photos, deleting index 1 leaves 2 and index 1 is still valid; deleting index 2 leaves
  // it past the end, so the page steps back to 1.
  if (isValidIndex(currentPage_)) return DeleteOutcome::NextMovedIn;
  --currentPage_;
  return DeleteOutcome::MovedBack;
}

}  // namespace samblor
