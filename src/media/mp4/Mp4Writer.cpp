/*
 * Builds the box tree in memory, turns start-code units into length-prefixed samples for a track,
 * and ends the file with the boxes that follow the sample data. The calls need an order: Open,
 * AddVideoTrack, WriteHeader, WriteVideo for the units, WriteTrailer, Close. fVideoBuffer collects
 * the units of one frame until FlushVideoSample hands them to the track as one sample. fFailure
 * keeps an error that stopped sample storage, and WriteVideo returns it from then on, while
 * WriteTrailer can still finish the file.
 */
#include "media/mp4/Mp4Writer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "media/mp4/H264HeaderParser.h"
#include "platform/Log.h"

namespace samblor {

namespace {

// Seconds from 1904-01-01 to 1970-01-01: MP4 times count from 1904.
constexpr int64_t kMp4EpochOffset = 2082844800;

uint32_t Mp4Now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return static_cast<uint32_t>(seconds + kMp4EpochOffset);
}

}  // namespace

Mp4Writer::Mp4Writer() = default;

// Close writes no trailer, so WriteTrailer must have run before for a complete file. The sample
// buffer outlives single recordings and is released only here; it comes from realloc, hence free.
Mp4Writer::~Mp4Writer() {
  Close();
  std::free(fVideoBuffer);
}

int Mp4Writer::Open(const std::string& path) { return OpenFile(path, SmartPtr<Mp4File>(new Mp4File())); }

int Mp4Writer::Open(const std::string& path, const SmartPtr<Mp4File>& file) { return OpenFile(path, file); }

// The file is kept only once it has opened, so after a failed open the writer still counts as
// closed and can be tried again. The state of the previous recording is reset here rather than in
// Close.
int Mp4Writer::OpenFile(const std::string& path, const SmartPtr<Mp4File>& file) {
  if (fMp4File) return kMp4ErrAlreadyOpen;
  if (!file) return kMp4ErrCannotCreate;
  if (int rc = file->Open(path, "wb")) return rc;
  fMp4File = file;
  fIsSyncSample = true;
  fVideoSampleSize = 0;
  fSampleDuration = 0;
  fSampleRate = 0;
  fHasSPS = false;
  fHasPPS = false;
  fSyncSampleCount = 0;
  fFailure = 0;
  fVideoTrackIndex = -1;
  fRootAtom = new Mp4Atom("root");
  fRootAtom->Generate();
  const uint32_t now = Mp4Now();
  fRootAtom->SetIntegerProperty("moov.mvhd.creationTime", now);
  fRootAtom->SetIntegerProperty("moov.mvhd.modificationTime", now);
  return kMp4Ok;
}

// Ids start at 1: the first track has n = 0, gets trackId 1 and sets nextTrackId to 2. The size
// limit is copied into the track now, so a later SetMaxFileSize does not reach it.
SmartPtr<Mp4Track> Mp4Writer::AddTrack(const char* handlerType, uint32_t timeScale) {
  if (!fRootAtom) return {};
  const uint32_t n = fTracks.Count();
  fRootAtom->SetIntegerProperty("moov.mvhd.nextTrackId", n + 2);
  SmartPtr<Mp4Atom> trak = fRootAtom->AddAtom("moov.trak");
  if (!trak) return {};
  const uint32_t now = Mp4Now();
  trak->SetIntegerProperty("tkhd.creationTime", now);
  trak->SetIntegerProperty("tkhd.modificationTime", now);
  trak->SetIntegerProperty("mdia.mdhd.creationTime", now);
  trak->SetIntegerProperty("mdia.mdhd.modificationTime", now);
  trak->SetIntegerProperty("tkhd.trackId", n + 1);
  trak->SetStringProperty("mdia.hdlr.handlerType", handlerType ? handlerType : "");
  SmartPtr<Mp4Track> track(new Mp4Track());
  track->SetMaxFileSize(fMaxFileSize);
  track->Attach(trak);
  trak->SetIntegerProperty("mdia.mdhd.timeScale", timeScale);
  fTracks.Add(track);
  fSampleRate = static_cast<int>(timeScale);
  return track;
}

// Returns the new track's id, which is positive, or a negative error. sampleDuration is in time
// scale units and is given to every sample, whatever its timestamp: 3000 at a scale of 90000 means
// 30 frames per second.
int Mp4Writer::AddVideoTrack(uint32_t timeScale, int64_t sampleDuration, uint16_t width, uint16_t height) {
  SmartPtr<Mp4Track> track = AddTrack("vide", timeScale);
  if (!track) return kMp4ErrNoFile;
  fSampleDuration = sampleDuration;
  SmartPtr<Mp4Atom> trak = track->Trak();
  trak->SetIntegerProperty("mdia.mdhd.timeScale", timeScale);
  trak->SetIntegerProperty("tkhd.width", width);
  trak->SetIntegerProperty("tkhd.height", height);
  trak->AddAtom("mdia.minf.vmhd", 0);
  trak->AddAtom("mdia.minf.stbl.stss");
  trak->SetIntegerProperty("mdia.minf.stbl.stsd.entryCount", 1);
  SmartPtr<Mp4Atom> avc1 = trak->AddAtom("mdia.minf.stbl.stsd.avc1");
  if (avc1) {
    avc1->SetIntegerProperty("width", width);
    avc1->SetIntegerProperty("height", height);
  }
  fVideoTrackIndex = static_cast<int>(fTracks.Count()) - 1;
  track->BindProperties();  // binds the stss table just added
  return static_cast<int>(trak->GetIntegerProperty("tkhd.trackId"));
}

// Writes the root's children in order up to mdat, and of mdat only what its own WriteHeader puts
// out, so that sample data can follow directly. The boxes after mdat wait for WriteTrailer, when
// their tables are filled. A tree without mdat is an error.
int Mp4Writer::WriteHeader() {
  if (!fMp4File || !fRootAtom) return kMp4ErrNoFile;
  for (const auto& child : fRootAtom->Children()) {
    if (!child) return kMp4ErrMissingChild;
    if (child->TypeIs("mdat")) return child->WriteHeader(*fMp4File);
    if (int rc = child->Write(fMp4File.get())) return rc;
  }
  return kMp4ErrMissingChild;
}

// A 4-byte start code with a 10-byte unit is 14 bytes of input: payload is 10, the buffer receives
// 00 00 00 0A and the 10 bytes, fVideoSampleSize grows by 14 and the call returns 10. Without a
// video track it returns 0 and stores nothing.
int Mp4Writer::WriteVideo(const uint8_t* data, size_t length, int64_t /*timestamp*/, bool isKey, bool endOfFrame) {
  if (fVideoTrackIndex < 0 || !fTracks[static_cast<uint32_t>(fVideoTrackIndex)]) return 0;
  Mp4Track& track = *fTracks[static_cast<uint32_t>(fVideoTrackIndex)];
  if (fFailure) return fFailure;
  size_t payload = 0;
  if (data && length > 0) {
    const size_t sc = H264HeaderParser::StartCodeLength(data, length);
    if (sc == 0 || length <= sc) return kMp4ErrBadUnit;
    // Only ever set here and cleared by the flush, so one key unit marks the whole sample as sync.
    if (isKey) fIsSyncSample = true;
    // A nonzero result means the unit was a parameter set. It is kept out of the sample, because
    // those belong in avcC.
    if (int rc = WriteParameterSet(track, data, length)) return rc;
    payload = length - sc;
    // Each unit is stored as a 4-byte length and its bytes; a sample's size must fit 32 bits.
    if (payload > 0xFFFFFFFFull - 4 || fVideoSampleSize + payload + 4 > 0xFFFFFFFFull) {
      fFailure = kMp4ErrSampleTooLarge;
      return fFailure;
    }
    const size_t needed = fVideoSampleSize + payload + 4;
    if (fVideoBufferSize < needed) {
      // Doubles from 64 KiB until the sample fits: a need of 150000 bytes goes from 65536 through
      // 131072 to 262144.
      size_t grown = fVideoBufferSize ? fVideoBufferSize : 64 * 1024;
      while (grown < needed) grown *= 2;
      // Held in a separate pointer because a failed realloc leaves the old block allocated, and
      // fVideoBuffer must go on owning it.
      auto* buffer = static_cast<uint8_t*>(std::realloc(fVideoBuffer, grown));
      if (!buffer) {
        fFailure = kMp4ErrSampleTooLarge;
        return fFailure;
      }
      fVideoBuffer = buffer;
      fVideoBufferSize = grown;
    }
    // Computed after the realloc, which may have moved the block. The length goes in with its high
    // byte first.
    uint8_t* out = fVideoBuffer + fVideoSampleSize;
    out[0] = static_cast<uint8_t>(payload >> 24);
    out[1] = static_cast<uint8_t>(payload >> 16);
    out[2] = static_cast<uint8_t>(payload >> 8);
    out[3] = static_cast<uint8_t>(payload);
    std::memcpy(out + 4, data + sc, payload);
    fVideoSampleSize += payload + 4;
  }
  // One frame is one sample, however large it is.
  if (endOfFrame) {
    const int rc = FlushVideoSample(track);
    if (rc < 0) return rc;
  }
  return static_cast<int>(std::min<size_t>(payload, 0x7FFFFFFF));
}

// Returns 0 for a unit that is not a parameter set, which tells WriteVideo to store it in the
// sample. The type is the low five bits of the first byte after the start code: 0x67 gives 7 (SPS)
// and 0x68 gives 8 (PPS). The fHas flags are set only after an entry is stored, so a rejected set
// does not block a later one.
int Mp4Writer::WriteParameterSet(Mp4Track& track, const uint8_t* data, size_t length) {
  const size_t sc = H264HeaderParser::StartCodeLength(data, length);
  if (sc == 0 || length <= sc) return 0;
  const uint8_t type = data[sc] & 0x1F;
  if (type != 7 && type != 8) return 0;
  const int whole = static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF));
  if ((type == 7 && fHasSPS) || (type == 8 && fHasPPS)) return whole;  // later ones are dropped

  const uint8_t* bytes = data + sc;
  const size_t p = length - sc;
  SmartPtr<Mp4Atom> trak = track.Trak();
  SmartPtr<Mp4Atom> avc1 = trak ? trak->FindAtom("mdia.minf.stbl.stsd.avc1") : SmartPtr<Mp4Atom>();
  SmartPtr<Mp4Atom> avcC = avc1 ? avc1->FindChild("avcC") : SmartPtr<Mp4Atom>();
  if (!avcC) return whole;
  const char* tableName = type == 7 ? "sequenceEntries" : "pictureEntries";
  SmartPtr<Mp4Property> field = avcC->FindProperty(tableName);
  // The cast below relies on this check of the kind.
  if (!field || field->Kind() != kMp4SizeTable) return whole;
  auto* table = static_cast<Mp4SizeTableProperty*>(field.get());
  if (!table->AddEntry(bytes, p)) {
    SLOG_WARN("Mp4Writer: parameter set of %zu bytes does not fit avcC, dropped", p);
    return whole;
  }
  if (type == 7) {
    H264HeaderParser parser;
    // If the SPS cannot be parsed, the sizes given to AddVideoTrack stay, and the set itself is
    // still kept.
    if (parser.Parse(data, length) == 0) {
      avc1->SetIntegerProperty("width", parser.SeqParams().display_width);
      avc1->SetIntegerProperty("height", parser.SeqParams().display_height);
      // A track added without a size (no stream format known) takes the stream's own.
      if (trak->GetIntegerProperty("tkhd.width") == 0 || trak->GetIntegerProperty("tkhd.height") == 0) {
        trak->SetIntegerProperty("tkhd.width", parser.SeqParams().display_width);
        trak->SetIntegerProperty("tkhd.height", parser.SeqParams().display_height);
      }
    }
    avcC->SetIntegerProperty("numOfSequenceParameterSets", table->Count());
    SLOG_DEBUG("avc sample size=%zu", p);
    // Byte 0 is the NAL header and the next three are profile, constraint flags and level: 67 42
    // 00 1E gives 0x42, 0x00 and 0x1E.
    if (p >= 4) {
      avcC->SetIntegerProperty("AVCProfileIndication", bytes[1]);
      avcC->SetIntegerProperty("profile_compatibility", bytes[2]);
      avcC->SetIntegerProperty("AVCLevelIndication", bytes[3]);
    }
    fHasSPS = true;
  } else {
    avcC->SetIntegerProperty("numOfPictureParameterSets", table->Count());
    fHasPPS = true;
  }
  return static_cast<int>(std::min<size_t>(p, 0x7FFFFFFF));
}

// Returns 1 when the track took the sample, 0 when there was nothing to flush, or the track's
// error. The sample state is reset in either case, so the next sample is not sync until a key unit
// arrives.
int Mp4Writer::FlushVideoSample(Mp4Track& track) {
  if (fVideoSampleSize == 0) return 0;
  const int rc = track.WriteSample(fMp4File.get(), fVideoBuffer, fVideoSampleSize, fSampleDuration, fIsSyncSample);
  const bool stored = rc == kMp4Ok;
  if (stored && fIsSyncSample) ++fSyncSampleCount;
  fVideoSampleSize = 0;
  fIsSyncSample = false;
  if (!stored) {
    fFailure = rc;
    return rc;
  }
  return 1;
}

// Finishes as much as it can and returns the first error met. The tracks go first because Finish
// may still append a partial chunk, which has to be in the file before mdat is completed.
int Mp4Writer::WriteTrailer() {
  if (!fMp4File || !fRootAtom) return kMp4ErrGeneric;
  int result = kMp4Ok;
  int64_t longest = 0;
  for (const auto& track : fTracks) {
    if (!track) continue;
    const int rc = track->Finish(fMp4File.get());
    if (rc < 0 && result == kMp4Ok) result = rc;
    if (rc < 0 && !fFailure) fFailure = rc;
    SmartPtr<Mp4Atom> trak = track->Trak();
    if (!trak) continue;
    const int64_t scale = trak->GetIntegerProperty("mdia.mdhd.timeScale");
    // Durations are compared in milliseconds, as tracks may differ in scale: 450000 at 90000 is
    // 5000.
    if (scale != 0) longest = std::max(longest, trak->GetIntegerProperty("mdia.mdhd.duration") * 1000 / scale);
  }
  fRootAtom->SetIntegerProperty("moov.mvhd.duration", longest);

  bool afterMdat = false;
  for (const auto& child : fRootAtom->Children()) {
    if (!child) return kMp4ErrGeneric;
    if (child->TypeIs("mdat")) {
      if (int rc = child->FinishWrite(*fMp4File); rc && result == kMp4Ok) result = rc;
      afterMdat = true;
      continue;
    }
    // Boxes ahead of mdat were already written by WriteHeader.
    if (!afterMdat) continue;
    if (int rc = child->Write(fMp4File.get()); rc && result == kMp4Ok) result = rc;
  }
  // A failed chunk write may have left bytes past the end of moov.
  if (!fMp4File->Truncate() && result == kMp4Ok) result = kMp4ErrShortWrite;
  return result;
}

// An unflushed sample is dropped. Failure() and SyncSampleCount() keep their values until the next
// successful open.
int Mp4Writer::Close() {
  for (const auto& track : fTracks) {
    if (track) track->Close();
  }
  fTracks.Clear();
  fVideoTrackIndex = -1;
  int rc = kMp4Ok;
  if (fMp4File) {
    rc = fMp4File->Close();
    fMp4File = nullptr;
  }
  if (fRootAtom) {
    fRootAtom->Clear();
    fRootAtom = nullptr;
  }
  fVideoSampleSize = 0;
  return rc;
}

}  // namespace samblor
