#pragma once
// One local snapshot or recording as the viewing screens handle it: its file, its row text and
// its removal. The lists of items are shared between the local files screen and the browser or
// player it opens (each removes a deleted file's item from the same list).

#include <memory>
#include <string>
#include <vector>

#include "base/utilities/FileManager.h"
#include "base/utilities/TQFileItem.h"

namespace samblor {

using TQFileItemList = std::shared_ptr<std::vector<TQFileItem>>;

inline TQFileItemList makeFileItemList(std::vector<TQFileItem> items = {}) {
  return std::make_shared<std::vector<TQFileItem>>(std::move(items));
}

// The item's path followed by its name ("%@%@").
std::string localMediaFilePath(const TQFileItem& item);

// True when the item names one entry directly inside a channel folder below the snapshots or
// recordings folder: a listed name never reaches outside the media folders, whatever it holds.
bool isInsideMediaFolders(const TQFileItem& item, const FileManager& files);

// Removes the item's file; true only when it was a file inside the media folders and is gone.
// A folder listed as an item is not removed.
bool removeLocalMediaFile(const TQFileItem& item, const FileManager& files);

// The file row's detail line: "%@, channel: %02d, size: %dKb" (size in thousands of bytes).
std::string fileRowDetailText(const TQFileItem& item);

}  // namespace samblor
