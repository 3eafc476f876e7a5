#pragma once
// Shared pieces of the MP4 tests: files, outside tools, an independent box reader, an H.264 bit writer
// and a splitter that cuts an Annex-B clip into device-like frames (one access unit each).

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace samblor::test {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) {
  const char* dir = std::getenv("SAMBLOR_FIXTURES");
  if (!dir) return {};
  std::string path = std::string(dir) + "/" + name;
  return std::filesystem::exists(path) ? path : std::string();
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "samblor-mp4-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool haveTool(const std::string& name) { return run("command -v " + name).status == 0; }

// key=value lines of ffprobe's default writer for the first video stream.
inline std::map<std::string, std::string> ffprobe(const std::string& path, const std::string& entries,
                                                  const std::string& extra = "") {
  std::map<std::string, std::string> values;
  CommandResult r = run("ffprobe -v error " + extra + " -select_streams v:0 -show_entries stream=" + entries +
                        " -of default=nw=1 '" + path + "'");
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// The picture hashes of every decoded frame, in order.
inline std::vector<std::string> frameHashes(const std::string& path) {
  std::vector<std::string> hashes;
  CommandResult r = run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -f framemd5 -");
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

// ---- an independent reader of the written boxes ----

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct BoxRef {
  size_t offset = 0;  // of the box header
  size_t size = 0;    // whole box
  bool found = false;
};

// Finds a box by dotted path ("moov.trak.mdia.minf.stbl.stsz") in [begin, end). Boxes whose
// children follow a fixed header (stsd, avc1) are entered past it.
inline BoxRef findBox(const Bytes& file, const std::string& path, size_t begin = 0, size_t end = SIZE_MAX) {
  if (end > file.size()) end = file.size();
  std::string head = path.substr(0, path.find('.'));
  std::string rest = path.find('.') == std::string::npos ? "" : path.substr(path.find('.') + 1);
  size_t pos = begin;
  while (pos + 8 <= end) {
    uint32_t size = be32(&file[pos]);
    if (size < 8 || pos + size > end) break;
    std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    if (type == head) {
      if (rest.empty()) return {pos, size, true};
      size_t skip = 8;
      if (type == "stsd") skip = 16;
      if (type == "avc1") skip = 8 + 78;
      return findBox(file, rest, pos + skip, pos + size);
    }
    pos += size;
  }
  return {};
}

// The u32 values of a full box's body after version and flags (stts, stsz, stsc, stco, stss).
inline std::vector<uint32_t> boxWords(const Bytes& file, const std::string& path) {
  std::vector<uint32_t> words;
  BoxRef box = findBox(file, path);
  if (!box.found) return words;
  for (size_t p = box.offset + 12; p + 4 <= box.offset + box.size; p += 4) words.push_back(be32(&file[p]));
  return words;
}

// The samples of the file's (only) track, each as its NAL units without their length fields, read
// through stsz, stsc and stco.
inline std::vector<std::vector<Bytes>> readSamples(const Bytes& file) {
  std::vector<std::vector<Bytes>> samples;
  const std::string stbl = "moov.trak.mdia.minf.stbl.";
  std::vector<uint32_t> stsz = boxWords(file, stbl + "stsz");  // sampleSize, count, sizes...
  std::vector<uint32_t> stsc = boxWords(file, stbl + "stsc");  // count, (first, per, index)...
  std::vector<uint32_t> stco = boxWords(file, stbl + "stco");  // count, offsets...
  if (stsz.size() < 2 || stsc.empty() || stco.empty()) return samples;
  size_t sample = 0;
  for (uint32_t chunk = 1; chunk <= stco[0]; ++chunk) {
    uint32_t per = 0;
    for (uint32_t e = 0; e < stsc[0]; ++e)
      if (stsc[1 + 3 * e] <= chunk) per = stsc[2 + 3 * e];
    size_t pos = stco[chunk];
    for (uint32_t k = 0; k < per && sample < stsz[1]; ++k, ++sample) {
      size_t size = stsz[2 + sample];
      std::vector<Bytes> units;
      for (size_t p = pos; p + 4 <= pos + size && pos + size <= file.size();) {
        uint32_t len = be32(&file[p]);
        if (p + 4 + len > pos + size) break;
        units.emplace_back(file.begin() + p + 4, file.begin() + p + 4 + len);
        p += 4 + len;
      }
      samples.push_back(units);
      pos += size;
    }
  }
  return samples;
}

// ---- H.264 bit writer for hand-made parameter sets and slices ----

class BitWriter {
 public:
  void u(int n, uint64_t value) {
    for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void ue(uint32_t value) {
    uint64_t code = uint64_t(value) + 1;
    int len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, code);
  }
  void se(int32_t value) { ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value))); }
  void trailing() {
    bit(1);
    while (count_ % 8) bit(0);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void bit(int b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
    ++count_;
  }
  Bytes bytes_;
  size_t count_ = 0;
};

// Inserts the emulation-prevention bytes an encoder writes.
inline Bytes escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline Bytes nalUnit(uint8_t header, const Bytes& rbsp, bool fourByteCode = true) {
  Bytes unit = fourByteCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  unit.push_back(header);
  Bytes body = escape(rbsp);
  unit.insert(unit.end(), body.begin(), body.end());
  return unit;
}

// A 4:2:0 baseline SPS of the given size (whole macroblocks, cropped to the size), frame_num of
// 4 bits, no POC fields.
inline Bytes makeTestSps(uint32_t width, uint32_t height, bool fourByteCode = true) {
  BitWriter w;
  w.u(8, 66);
  w.u(8, 0xC0);
  w.u(8, 30);
  w.ue(0);
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(2);  // pic_order_cnt_type
  w.ue(1);
  w.u(1, 0);
  const uint32_t mbW = (width + 15) / 16, mbH = (height + 15) / 16;
  w.ue(mbW - 1);
  w.ue(mbH - 1);
  w.u(1, 1);
  w.u(1, 1);
  const bool crop = mbW * 16 != width || mbH * 16 != height;
  w.u(1, crop);
  if (crop) {
    w.ue(0);
    w.ue((mbW * 16 - width) / 2);
    w.ue(0);
    w.ue((mbH * 16 - height) / 2);
  }
  w.u(1, 0);
  w.trailing();
  return nalUnit(0x67, w.bytes(), fourByteCode);
}

inline Bytes makeTestPps(bool fourByteCode = true) {
  BitWriter w;
  w.ue(0);
  w.ue(0);
  w.u(1, 0);
  w.u(1, 0);
  w.ue(0);
  w.trailing();
  return nalUnit(0x68, w.bytes(), fourByteCode);
}

// A slice (IDR or not) with the frame_num given, its body `payload` bytes of value `tag`.
inline Bytes makeTestSlice(bool idr, uint32_t frameNum, uint8_t tag, size_t payload = 16, bool fourByteCode = true) {
  BitWriter w;
  w.ue(0);
  w.ue(idr ? 7 : 5);
  w.ue(0);
  w.u(4, frameNum & 15);
  if (idr) w.ue(0);
  w.trailing();
  Bytes rbsp = w.bytes();
  rbsp.insert(rbsp.end(), payload, tag);
  return nalUnit(idr ? 0x65 : 0x41, rbsp, fourByteCode);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes after a unit's start code.
inline Bytes payloadOf(const Bytes& unit) { return Bytes(unit.begin() + (unit[2] == 1 ? 3 : 4), unit.end()); }

// ---- device-like frames cut from an Annex-B clip ----

struct TestFrame {
  Bytes bytes;
  bool key = false;
};

// One frame per access unit: a new one begins at an SPS, PPS, SEI or delimiter that follows a
// slice, or at a slice whose first_mb_in_slice is 0 (its first bit set) after a slice. Start codes
// are kept as the clip has them.
inline std::vector<TestFrame> splitAccessUnits(const Bytes& clip) {
  std::vector<size_t> starts;  // offsets of each unit's start code
  for (size_t i = 0; i + 3 <= clip.size(); ++i) {
    if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 1) {
      starts.push_back(i > 0 && clip[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<TestFrame> frames;
  bool haveSlice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] : clip.size();
    size_t hdr = begin + (clip[begin + 2] == 1 ? 3 : 4);
    if (hdr >= end) continue;
    int type = clip[hdr] & 0x1F;
    bool slice = type >= 1 && type <= 5;
    bool firstMb = slice && hdr + 1 < end && (clip[hdr + 1] & 0x80);
    bool opens = (type >= 6 && type <= 9) || firstMb;
    if (frames.empty() || (haveSlice && opens)) {
      frames.push_back({});
      haveSlice = false;
    }
    frames.back().bytes.insert(frames.back().bytes.end(), clip.begin() + begin, clip.begin() + end);
    if (slice) haveSlice = true;
    if (type == 5) frames.back().key = true;
  }
  return frames;
}

}  // namespace samblor::test
