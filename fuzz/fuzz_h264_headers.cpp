// H.264 header parser on arbitrary bytes: the input as one NAL unit, then cut into Annex-B units
// parsed in turn by one parser (as the recorder does), then recorded through the MP4 writer to
// /dev/null. Nothing may read outside the input, and the parsed sizes must be sane.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/mp4/AnnexB.h"
#include "media/mp4/H264HeaderParser.h"
#include "media/mp4/Mp4Writer.h"

namespace {

using namespace samblor;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkSeq(const H264SeqParams& seq) {
  check(seq.pic_width <= 0xFFFF && seq.pic_height <= 0xFFFF);
  check(seq.display_width <= seq.pic_width && seq.display_height <= seq.pic_height);
  check(seq.pic_width == 0 || seq.display_width > 0);
  check(seq.chroma_format_idc <= 3 && seq.log2_max_frame_num_minus4 <= 12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes, so the sanitizer sees any read past them.
  std::vector<uint8_t> exact(data, data + size);
  {
    H264HeaderParser parser;
    parser.Parse(exact.data(), exact.size());
    checkSeq(parser.SeqParams());
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), data, data + size);
    std::vector<uint8_t> exactUnit(unit);
    if (parser.Parse(exactUnit.data(), exactUnit.size()) == 0 && parser.SliceHeader().nal_unit_type == 7)
      checkSeq(parser.SeqParams());
  }
  H264HeaderParser parser;
  std::vector<std::vector<uint8_t>> units;
  ForEachAnnexBUnit(exact.data(), exact.size(), [&](const uint8_t* u, size_t n) {
    check(u >= exact.data() && u + n <= exact.data() + exact.size() && n > 3);
    units.emplace_back(u, u + n);
    parser.Parse(units.back().data(), units.back().size());
    checkSeq(parser.SeqParams());
  });
  if (size > 0 && (data[0] & 1)) {
    Mp4Writer writer;
    if (writer.Open("/dev/null") == 0) {
      writer.AddVideoTrack(1000, 40, 320, 240);
      writer.WriteHeader();
      for (size_t i = 0; i < units.size(); ++i)
        writer.WriteVideo(units[i].data(), units[i].size(), 0, i == 0, (i % 3) == 2 || i + 1 == units.size());
      writer.WriteTrailer();
      writer.Close();
    }
  }
  return 0;
}
