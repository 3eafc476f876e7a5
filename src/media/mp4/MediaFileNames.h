#pragma once
// Names and placement of the media files the app writes (recordings, snapshots, thumbnails).
// Names carry the time to the second, so two files of one second need another name; and a file
// that others read (a tile's thumbnail, a photo in the files screen) must appear whole or not at
// all, so it is written elsewhere first and renamed into place.

#include <string>

namespace samblor {

// `path` with "_<n>" before its extension ("a/b.mp4", 2 -> "a/b_2.mp4"); n = 0 gives the path.
std::string numberedPath(const std::string& path, int n);

// Creates `path` empty, or the first free numberedPath of it, exclusively, so that no other writer
// takes the same name. Returns the path created, or "" when none could be.
std::string reserveUniqueFile(const std::string& path);

// Moves the finished file `temp` to `path`, replacing what is there when `replace`, and otherwise
// to the first free numberedPath of it. Readers see the old file or the new one, never a part.
// Returns the final path, or "" (and `temp` is removed) when the file could not be placed.
std::string placeFile(const std::string& temp, const std::string& path, bool replace);

// A new empty file for writing the content of `path` before placeFile: in `folder` when given
// (on the same file system), else beside `path` under a hidden name. "" when none can be made.
std::string makeTemporaryFile(const std::string& path, const std::string& folder = "");

}  // namespace samblor
