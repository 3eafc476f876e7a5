#pragma once
// Turns a stream of H.264 NAL units into one MP4 file with a single video track: the box tree is
// kept in memory, sample data streams into mdat in chunks of 25 samples, and moov follows mdat
// when the recording ends. One writer records one file at a time and can be reused.
//
// Once a sample cannot be stored (a failed chunk write, or a file that would outgrow its 32-bit
// offsets) the writer stops taking samples and WriteVideo keeps returning that error; the trailer
// still writes a file whose tables match the data that reached it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/mp4/Mp4Array.h"
#include "media/mp4/Mp4Atom.h"
#include "media/mp4/Mp4Errors.h"
#include "media/mp4/Mp4File.h"
#include "media/mp4/Mp4Track.h"
#include "media/mp4/SmartPtr.h"

namespace samblor {

class Mp4Writer {
 public:
  Mp4Writer();
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  int Open(const std::string& path);
  // For tests: a file object of the caller's choosing (a failing one, say), opened here with "wb".
  int Open(const std::string& path, const SmartPtr<Mp4File>& file);
  SmartPtr<Mp4Track> AddTrack(const char* handlerType, uint32_t timeScale);
  int AddVideoTrack(uint32_t timeScale, int64_t sampleDuration, uint16_t width, uint16_t height);
  int WriteHeader();
  // One NAL unit with its start code, or no data to end the sample being collected. Returns the
  // unit's length after the start code, or a negative error.
  int WriteVideo(const uint8_t* data, size_t length, int64_t timestamp, bool isKey, bool endOfFrame);
  int WriteParameterSet(Mp4Track& track, const uint8_t* data, size_t length);
  int FlushVideoSample(Mp4Track& track);
  int WriteTrailer();
  // 0, or the error of closing the file (its last buffered bytes could not be written).
  int Close();

  bool IsOpen() const { return static_cast<bool>(fMp4File); }
  // The first error that stopped the writer taking samples; 0 while none did.
  int Failure() const { return fFailure; }
  uint32_t SyncSampleCount() const { return fSyncSampleCount; }
  const SmartPtr<Mp4Atom>& RootAtom() const { return fRootAtom; }
  const Mp4Array<SmartPtr<Mp4Track>>& Tracks() const { return fTracks; }

  // For tests: a size limit below the 32-bit one, applied to tracks added afterwards.
  void SetMaxFileSize(uint64_t bytes) { fMaxFileSize = bytes; }

 private:
  int OpenFile(const std::string& path, const SmartPtr<Mp4File>& file);

  uint8_t* fVideoBuffer = nullptr;
  size_t fVideoBufferSize = 0;
  size_t fVideoSampleSize = 0;
  bool fIsSyncSample = true;
  int fVideoTrackIndex = -1;
  int fSampleRate = 0;
  int64_t fSampleDuration = 0;
  bool fHasSPS = false;
  bool fHasPPS = false;
  uint32_t fSyncSampleCount = 0;
  int fFailure = 0;
  uint64_t fMaxFileSize = kMp4MaxFileSize;
  SmartPtr<Mp4Atom> fRootAtom;
  SmartPtr<Mp4File> fMp4File;
  Mp4Array<SmartPtr<Mp4Track>> fTracks;
};

}  // namespace samblor
