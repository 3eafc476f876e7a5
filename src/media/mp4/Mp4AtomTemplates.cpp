// Field templates and defaults of every box the writer emits.

#include <cstring>

#include "media/mp4/Mp4Atom.h"
#include "media/mp4/Mp4Descriptor.h"

namespace samblor {

namespace {

// 1.0, 0, 0, 0, 1.0, 0, 0, 0 in 16.16, then 1.0 in 2.30.
constexpr uint8_t kUnityMatrix[36] = {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01,
                                      0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00};

}  // namespace

// Runs from the constructor and lists fields in exact file order, so moving or resizing one shifts
// everything behind it. Types not named here, such as moov, trak or stbl, are plain containers:
// just a header and children.
void Mp4Atom::AddProperties() {
  const std::string& t = Type();
  if (t == "ftyp") {
    AddProperty(kMp4String, 4, "majorBrand");
    AddProperty(kMp4Integer, 4, "minorVersion");
    // Size 0 makes the string as long as its text, so the default of 8 characters gives an ftyp
    // box of 8 + 4 + 4 + 8 = 24 bytes.
    AddProperty(kMp4String, 0, "brands");
  } else if (t == "mvhd") {
    AddVersionAndFlags();
    AddProperty(kMp4Integer, 4, "creationTime");
    AddProperty(kMp4Integer, 4, "modificationTime");
    AddProperty(kMp4Integer, 4, "timeScale");
    AddProperty(kMp4Integer, 4, "duration");
    AddProperty(kMp4Fixed, 4, "rate");
    AddProperty(kMp4Fixed, 2, "volume");
    AddProperty(kMp4Bytes, 10, "reserved1");
    // Covers the 36-byte matrix and the 24 predefined bytes after it; the fields of mvhd add up to
    // 100 bytes.
    AddProperty(kMp4Bytes, 60, "reserved2");
    AddProperty(kMp4Integer, 4, "nextTrackId");
  } else if (t == "iods") {
    AddVersionAndFlags();
    auto list = AddProperty(kMp4DescriptorList, 0, "descriptor");
    // The cast holds because AddProperty creates an Mp4DescriptorProperty for this kind.
    static_cast<Mp4DescriptorProperty*>(list.get())
        ->AddDescriptor(SmartPtr<Mp4Descriptor>(new Mp4Descriptor(Mp4Descriptor::kInitialObjectDescriptorTag)));
  } else if (t == "tkhd") {
    AddVersionAndFlags();
    AddProperty(kMp4Integer, 4, "creationTime");
    AddProperty(kMp4Integer, 4, "modificationTime");
    AddProperty(kMp4Integer, 4, "trackId");
    AddProperty(kMp4Integer, 4, "reserved1");
    AddProperty(kMp4Integer, 4, "duration");
    // Spans the reserved words together with layer and alternate group, which therefore cannot be
    // set by name.
    AddProperty(kMp4Bytes, 12, "reserved2");
    AddProperty(kMp4Fixed, 2, "volume");
    AddProperty(kMp4Integer, 2, "reserved3");
    AddProperty(kMp4Bytes, 36, "matrix");
    AddProperty(kMp4Fixed, 4, "width");
    AddProperty(kMp4Fixed, 4, "height");
  } else if (t == "mdhd") {
    AddVersionAndFlags();
    AddProperty(kMp4Integer, 4, "creationTime");
    AddProperty(kMp4Integer, 4, "modificationTime");
    AddProperty(kMp4Integer, 4, "timeScale");
    AddProperty(kMp4Integer, 4, "duration");
    AddProperty(kMp4Integer, 2, "language");
    AddProperty(kMp4Integer, 2, "quality");
  } else if (t == "hdlr") {
    AddVersionAndFlags();
    AddProperty(kMp4String, 4, "type");
    AddProperty(kMp4String, 4, "handlerType");
    AddProperty(kMp4String, 4, "manufacturer");
    // The last of the nine bytes is the terminator of an empty handler name.
    AddProperty(kMp4Bytes, 9, "reserved1");
  } else if (t == "vmhd") {
    AddVersionAndFlags();
    AddProperty(kMp4Bytes, 8, "reserved");
  } else if (t == "smhd") {
    AddVersionAndFlags();
    AddProperty(kMp4Bytes, 4, "reserved");
  } else if (t == "dref" || t == "stsd") {
    AddVersionAndFlags();
    // The entries are child boxes, and AddAtom does not touch this count: whoever adds a sample
    // entry to stsd must set it as well.
    AddProperty(kMp4Integer, 4, "entryCount");
  } else if (t == "url ") {
    AddVersionAndFlags();
  } else if (t == "avc1") {
    // A sample entry has no version and flags in front. The fields take 78 bytes, and the avcC
    // child follows them.
    AddProperty(kMp4Bytes, 6, "reserved1");
    AddProperty(kMp4Integer, 2, "dataReferenceIndex");
    AddProperty(kMp4Integer, 2, "version");
    AddProperty(kMp4Integer, 2, "level");
    AddProperty(kMp4Integer, 4, "vendor");
    AddProperty(kMp4Integer, 4, "temporalQuality");
    AddProperty(kMp4Integer, 4, "spatialQuality");
    AddProperty(kMp4Integer, 2, "width");
    AddProperty(kMp4Integer, 2, "height");
    AddProperty(kMp4Fixed, 4, "hor");
    AddProperty(kMp4Fixed, 4, "ver");
    AddProperty(kMp4Integer, 4, "dataSize");
    AddProperty(kMp4Integer, 2, "frameCount");
    AddProperty(kMp4String, 32, "compressorName");
    AddProperty(kMp4Integer, 2, "depth");
    AddProperty(kMp4Integer, 2, "colorTable");
  } else if (t == "avcC") {
    AddProperty(kMp4Integer, 1, "configurationVersion");
    AddProperty(kMp4Integer, 1, "AVCProfileIndication");
    AddProperty(kMp4Integer, 1, "profile_compatibility");
    AddProperty(kMp4Integer, 1, "AVCLevelIndication");
    AddProperty(kMp4Integer, 1, "lengthSizeMinusOne");
    // These two bit fields share one byte and must stay adjacent: 3 bits of 7 and 5 bits of 1 give
    // 0xE1. Other widths would leave bits pending in the file while later fields are written.
    AddProperty(kMp4Bits, 3, "reserved2");
    AddProperty(kMp4Bits, 5, "numOfSequenceParameterSets");
    // Holds the parameter sets with their lengths but not their number; the count fields before
    // each table are set separately.
    AddProperty(kMp4SizeTable, 0, "sequenceEntries");
    AddProperty(kMp4Integer, 1, "numOfPictureParameterSets");
    AddProperty(kMp4SizeTable, 0, "pictureEntries");
  } else if (t == "stts") {
    AddVersionAndFlags();
    // Not tied to the table: it must be set to the number of rows, or readers will misjudge where
    // the table ends.
    AddProperty(kMp4Integer, 4, "entryCount");
    AddTable({"sampleCount", "sampleDelta"});
  } else if (t == "stsz") {
    AddVersionAndFlags();
    // A path ending in "sampleSize" finds this field, where zero means that sizes come from the
    // table. The column of the same name is reached through FindTableColumn.
    AddProperty(kMp4Integer, 4, "sampleSize");
    AddProperty(kMp4Integer, 4, "entryCount");
    AddTable({"sampleSize"});
  } else if (t == "stsc") {
    AddVersionAndFlags();
    AddProperty(kMp4Integer, 4, "entryCount");
    AddTable({"firstChunk", "samplesPerChunk", "sampleDescriptionIndex"});
  } else if (t == "stco") {
    AddVersionAndFlags();
    AddProperty(kMp4Integer, 4, "entryCount");
    AddTable({"chunkOffset"});
  } else if (t == "stss") {
    AddVersionAndFlags();
    AddProperty(kMp4Integer, 4, "entryCount");
    AddTable({"sampleNumber"});
  }
}

// AddAtom calls this on every new box, so one call fills the whole subtree below. It appends
// without looking for existing children, so a second call would duplicate them.
void Mp4Atom::Generate() {
  const std::string t = Type();
  if (t == "root") {
    AddAtom("ftyp");
    // With mdat ahead of moov, samples can go out before the tables describing them are complete.
    AddAtom("mdat");
    AddAtom("moov");
  } else if (t == "ftyp") {
    SetStringProperty("majorBrand", "mp42");
    SetStringProperty("brands", "mp42isom");
  } else if (t == "moov") {
    AddAtom("mvhd");
    AddAtom("iods");
  } else if (t == "mvhd") {
    // Movie times count in units of 1/1000 second, so 2.5 seconds are 2500.
    SetIntegerProperty("timeScale", 1000);
    SetFloatProperty("rate", 1.0f);
    SetFloatProperty("volume", 1.0f);
    SetIntegerProperty("nextTrackId", 1);
    // SetBytes zeroes the field first, so the 24 bytes behind the matrix stay zero.
    SetBytesProperty("reserved2", kUnityMatrix, sizeof kUnityMatrix);
  } else if (t == "trak") {
    AddAtom("tkhd");
    AddAtom("mdia");
  } else if (t == "tkhd") {
    // Flag 1 marks the track as enabled.
    SetIntegerProperty("flags", 1);
    SetBytesProperty("matrix", kUnityMatrix, sizeof kUnityMatrix);
  } else if (t == "mdia") {
    AddAtom("mdhd");
    AddAtom("hdlr");
    AddAtom("minf");
  } else if (t == "minf") {
    // The media header is left out because it depends on the track: vmhd for video, smhd for
    // audio. Index 0 in AddAtom puts it ahead of dinf.
    AddAtom("dinf");
    AddAtom("stbl");
  } else if (t == "dinf") {
    AddAtom("dref");
  } else if (t == "dref") {
    AddAtom("url ");
    SetIntegerProperty("entryCount", 1);
  } else if (t == "url " || t == "vmhd") {
    // For "url " the flag says that the media is in this same file, which is why its template has
    // no location string.
    SetIntegerProperty("flags", 1);
  } else if (t == "stbl") {
    AddAtom("stsd");
    AddAtom("stts");
    AddAtom("stsz");
    AddAtom("stsc");
    // stss is not among the defaults; a track that lists its sync samples has to add it.
    AddAtom("stco");
  } else if (t == "avc1") {
    AddAtom("avcC");
    SetIntegerProperty("dataReferenceIndex", 1);
    SetFloatProperty("hor", 72.0f);
    SetFloatProperty("ver", 72.0f);
    SetIntegerProperty("frameCount", 1);
    // The first byte is the length, 10 for "AVC Coding". The literal is split because the A would
    // otherwise be read as another hex digit of the escape.
    SetStringProperty("compressorName", std::string("\x0a" "AVC Coding"));
    SetIntegerProperty("depth", 24);
    SetIntegerProperty("colorTable", 0xFFFF);
  } else if (t == "avcC") {
    SetIntegerProperty("configurationVersion", 1);
    // Six reserved one bits and a 3 in the low two bits: each NAL unit length takes four bytes.
    SetIntegerProperty("lengthSizeMinusOne", 255);
    SetIntegerProperty("reserved2", 7);
  }
}

}  // namespace samblor
