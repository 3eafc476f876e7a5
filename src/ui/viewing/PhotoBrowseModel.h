#pragma once
// The photo browser's rules without widgets: the page count, which photo a page shows, the
// current page and its name, and deleting the current photo. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "ui/viewing/LocalMediaFile.h"

namespace samblor {

class PhotoBrowseModel {
 public:
  enum class DeleteOutcome {
    InvalidIndex,  // nothing to delete
    Failed,        // the file stayed; so does its page
    Emptied,       // no photo left: the browser closes
    NextMovedIn,   // the same index now shows the next photo
    MovedBack,     // the last photo went: the one before it is current
  };

  void setPhotos(TQFileItemList photos) { photos_ = std::move(photos); }
  const TQFileItemList& photos() const { return photos_; }
  void setCurrentPage(int page) { currentPage_ = page; }
  int currentPage() const { return currentPage_; }

  int count() const { return photos_ ? static_cast<int>(photos_->size()) : 0; }
  bool isValidIndex(int index) const { return index >= 0 && index < count(); }
  // The number of pages (logged).
  int numberOfPages() const;
  // The photo a page view at `index` shows: an index outside the list is 0; none without photos.
  std::optional<int> photoIndexForPage(int index) const;
  // The user scrolled to `index`; false (nothing changes) without photos.
  bool scrolledToPage(int index);

  // The current photo's file name, empty when the page is not valid.
  std::string currentName() const;
  std::string nameAt(int index) const;
  std::string filePathAt(int index) const;

  // Deletes the current photo with `remove` (true when the file is gone).
  DeleteOutcome deleteCurrent(const std::function<bool(const TQFileItem&)>& remove);

 private:
  TQFileItemList photos_;
  int currentPage_ = -1;
};

}  // namespace samblor
