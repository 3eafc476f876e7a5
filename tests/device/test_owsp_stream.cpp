// A real H.264 clip made by ffmpeg, cut into OWSP frames in every layout by this test's own
// packer, re-chunked at random: the parser must give back exactly the access units and key flags
// that ffprobe reports for the clip.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "device/OWSPMessageParser.h"
#include "device/OwspTestUtil.h"

namespace samblor {
namespace {

using namespace test;

// Byte range of one access unit inside the clip file, with the key flag the parser's output is
// checked against.
struct ProbePacket {
  size_t pos = 0;
  size_t size = 0;
  bool key = false;
};

// With the variable unset the path becomes "/name"; a path that can't be opened makes the test
// skip instead of fail.
std::string fixture(const char* name) {
  const char* dir = std::getenv("SAMBLOR_FIXTURES");
  return std::string(dir ? dir : "") + "/" + name;
}

// Reads one packet per output line, such as "pos=0|size=812|flags=K__", splitting at '|' and then
// at '='. Fields are matched by key, so their order doesn't matter. If the pipe can't be opened
// the list is empty, which the caller's minimum count rejects.
std::vector<ProbePacket> probe(const std::string& path) {
  std::vector<ProbePacket> out;
  const std::string cmd = "ffprobe -v error -show_entries packet=pos,size,flags -of compact=p=0 '" + path + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    ProbePacket p;
    std::istringstream fields(line);
    std::string field;
    bool hasPos = false;
    while (std::getline(fields, field, '|')) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "size") p.size = std::stoul(value);
      if (key == "pos" && value != "N/A") {
        p.pos = std::stoul(value);
        hasPos = true;
      }
      if (key == "flags") p.key = value.find('K') != std::string::npos;
    }
    // A packet without a file position can't be cut out of the clip, so it is left out.
    if (hasPos) out.push_back(p);
  }
  pclose(pipe);
  return out;
}

// Packs access units as a device would, rotating through every layout and putting audio between
// frames and between the pieces of a frame.
Bytes pack(const Bytes& clip, const std::vector<ProbePacket>& units, std::mt19937& rng) {
  Bytes out = packet({tlv(40, u16pair(5, 0)), tlv(42, u16pair(1, 0))});
  uint32_t audioTime = 0;
  // Each audio frame is 80 to 479 bytes long and moves the audio clock on by 40, independently of
  // the video times.
  auto audio = [&] {
    const Bytes a = pattern(80 + rng() % 400, static_cast<uint8_t>(audioTime));
    append(out, packet({tlv(97, audioInfo(0, audioTime)), tlv(98, a)}));
    audioTime += 40;
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes unit(clip.begin() + units[i].pos, clip.begin() + units[i].pos + units[i].size);
    const uint32_t index = static_cast<uint32_t>(i), time = static_cast<uint32_t>(i * 40);
    // The index picks the layout: 0 is one whole frame (100 for key, 101 otherwise), 1 is one
    // whole frame as 106, 101 or 102, and 2 is pieces. A unit above 0xFFFF bytes goes out in
    // pieces too, unless it is a key frame with layout 0: type 100 is sent with a length of 0,
    // because its data runs to the end of the packet.
    const int layout = static_cast<int>(i % 3);
    if (layout == 0 && units[i].key) {
      append(out, packet({tlv(99, videoInfo(0, index, time)), tlv(100, unit, 0)}));
    } else if (layout == 1 && unit.size() <= 0xFFFF) {
      const uint16_t type = units[i].key ? 106 : (i % 2 ? 101 : 102);
      append(out, packet({tlv(99, videoInfo(0, index, time)), tlv(type, unit)}));
    } else if (layout == 0 && unit.size() <= 0xFFFF) {
      append(out, packet({tlv(99, videoInfo(0, index, time)), tlv(101, unit)}));
    } else {
      // Pieces: 103 starts a key frame, a non-key frame starts with a middle piece.
      append(out, packet({tlv(109, videoInfoEx(0, index, time, static_cast<uint32_t>(unit.size())))}));
      size_t at = 0;
      bool first = true;
      while (at < unit.size()) {
        const size_t n = std::min<size_t>(unit.size() - at, 1 + rng() % 3000);
        const bool last = at + n == unit.size();
        // The last piece is tested first, as it must carry a closing type. Parity then varies the
        // types: frame 2 uses 107 and ends with 108, frame 5 uses 104 and ends with 105.
        const uint16_t type = last ? (i % 2 ? 105 : 108) : (first && units[i].key ? 103 : (i % 2 ? 104 : 107));
        append(out, packet({tlv(type, Bytes(unit.begin() + at, unit.begin() + at + n))}));
        if (rng() % 3 == 0) audio();
        at += n;
        first = false;
      }
    }
    if (rng() % 2 == 0) audio();
  }
  return out;
}

// Holds on to the delivered frames, so they can be compared after the whole stream has been
// parsed.
struct Collector : DeviceClientDelegate {
  std::vector<std::shared_ptr<const MediaFrame>> video;
  size_t audioFrames = 0;
  void deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> f, int) override { video.push_back(f); }
  void deviceDidReceiveAudioFrame(Device*, std::shared_ptr<const MediaFrame>, int) override { ++audioFrames; }
};

class OWSPStream : public ::testing::TestWithParam<const char*> {};

TEST_P(OWSPStream, ParserGivesBackWhatFfprobeReports) {
  const std::string path = fixture(GetParam());
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "fixture missing: " << path << " (scripts/fixtures.sh)";
  const Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto units = probe(path);
  ASSERT_GT(units.size(), 10u) << "ffprobe gave no packets";
  size_t keys = 0;
  for (const auto& u : units) {
    // Must hold before packing, which builds iterators into the clip from these offsets.
    ASSERT_LE(u.pos + u.size, clip.size());
    keys += u.key;
  }
  ASSERT_GT(keys, 0u);

  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // One generator drives both packing and chunking, so a failing seed replays exactly.
    std::mt19937 rng(seed);
    const Bytes stream = pack(clip, units, rng);
    OWSPBasicConnection conn;
    Collector got;
    conn.setClient(&got);
    OWSPMessageParser parser;
    // Chunks of the size a relay delivers, then random sizes up to 9000 bytes.
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, seed == 1 ? 1442 : 1 + rng() % 9000);
      parser.parseMessage(stream.data() + at, n, nullptr, &conn);
      at += n;
    }
    // The loop below indexes the received frames by unit, so the counts have to match first.
    ASSERT_EQ(got.video.size(), units.size());
    EXPECT_GT(got.audioFrames, 0u);
    for (size_t i = 0; i < units.size(); ++i) {
      const MediaFrame& f = *got.video[i];
      ASSERT_EQ(f.buffer().size(), units[i].size) << "frame " << i;
      ASSERT_EQ(f.keyFrame(), units[i].key) << "frame " << i;
      ASSERT_EQ(f.frameIndex(), static_cast<int32_t>(i));
      // Comparing by the frame's own length stays inside the clip because the sizes were asserted
      // equal above.
      ASSERT_TRUE(std::equal(f.buffer().begin(), f.buffer().end(), clip.begin() + units[i].pos)) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, OWSPStream, ::testing::Values("h264_640x480_main.h264", "h264_1920x1080.h264"));

}  // namespace
}  // namespace samblor
