// OWSP parser throughput on a 1080p H.264 stream arriving in 1442-byte chunks, beside memcpy of
// the same bytes in the same chunks into buffers of the frames' sizes; both keep their last
// outputs alive the same way, passes interleaved. Usage: bench_owsp_parser [clip.h264]
// [passes (15)] (default clip: the h264_1920x1080.h264 fixture).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "device/OWSPMessageParser.h"

namespace {

using namespace samblor;
using Bytes = std::vector<uint8_t>;

constexpr size_t kChunk = 1442;
std::string gClip;

struct Unit {
  size_t pos, size;
  bool key;
};

std::vector<Unit> probe(const std::string& path, size_t fileSize) {
  std::vector<Unit> out;
  const std::string cmd = "ffprobe -v error -show_entries packet=pos,size,flags -of compact=p=0 '" + path + "' 2>/dev/null";
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
      Unit u{0, 0, false};
      bool hasPos = false;
      std::istringstream fields(line);
      std::string f;
      while (std::getline(fields, f, '|')) {
        const auto eq = f.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = f.substr(0, eq), v = f.substr(eq + 1);
        if (k == "size") u.size = std::stoul(v);
        if (k == "pos" && v != "N/A") u.pos = std::stoul(v), hasPos = true;
        if (k == "flags") u.key = v.find('K') != std::string::npos;
      }
      if (hasPos && u.pos + u.size <= fileSize) out.push_back(u);
    }
    pclose(pipe);
  }
  if (out.empty()) {  // no ffprobe: fixed-size frames, every 50th a key frame
    for (size_t pos = 0, i = 0; pos < fileSize; pos += 40000, ++i)
      out.push_back({pos, std::min<size_t>(40000, fileSize - pos), i % 50 == 0});
  }
  return out;
}

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void putPacket(Bytes& out, const Bytes& body) {
  const uint32_t len = static_cast<uint32_t>(body.size() + 4);
  out.push_back(static_cast<uint8_t>(len >> 24));
  out.push_back(static_cast<uint8_t>(len >> 16));
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  put32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
}
void putTlv(Bytes& b, uint16_t type, const uint8_t* v, size_t n) {
  put16(b, type);
  put16(b, static_cast<uint16_t>(n));
  b.insert(b.end(), v, v + n);
}

// The clip as a device sends it: key frames whole in TLV 100, other frames in 101 when they fit,
// larger ones in pieces; 320 bytes of audio with every frame.
const Bytes& stream() {
  static const Bytes s = [] {
    Bytes out;
    std::ifstream in(gClip, std::ios::binary);
    const Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (clip.empty()) {
      std::fprintf(stderr, "clip missing: %s\n", gClip.c_str());
      std::exit(1);
    }
    const auto units = probe(gClip, clip.size());
    const Bytes audio(320, 0xD5);
    for (size_t i = 0; i < units.size(); ++i) {
      const uint8_t* unit = clip.data() + units[i].pos;
      const size_t n = units[i].size;
      Bytes info{0, 0, 0, 0};
      put32(info, static_cast<uint32_t>(i));
      put32(info, static_cast<uint32_t>(i * 40));
      Bytes body;
      if (units[i].key && n + 64 < kOWSPMaxPacketLength) {
        putTlv(body, kTlvVideoFrameInfo, info.data(), info.size());
        putTlv(body, kTlvKeyFrameRest, unit, 0);
        body.insert(body.end(), unit, unit + n);
        putPacket(out, body);
      } else if (n <= 0xFFFF) {
        putTlv(body, kTlvVideoFrameInfo, info.data(), info.size());
        putTlv(body, kTlvFrameWhole, unit, n);
        putPacket(out, body);
      } else {
        put32(info, static_cast<uint32_t>(n));
        putTlv(body, kTlvVideoFrameInfoEx, info.data(), info.size());
        putPacket(out, body);
        for (size_t at = 0; at < n; at += 60000) {
          const size_t m = std::min<size_t>(60000, n - at);
          const uint16_t type = at + m == n ? kTlvFrameLast : (at == 0 && units[i].key ? kTlvKeyFrameFirst : kTlvFrameMiddle);
          Bytes piece;
          putTlv(piece, type, unit + at, m);
          putPacket(out, piece);
        }
      }
      Bytes a{0, 0, 0, 0};
      put32(a, static_cast<uint32_t>(i * 40));
      Bytes abody;
      putTlv(abody, kTlvAudioInfo, a.data(), a.size());
      putTlv(abody, kTlvAudioData, audio.data(), audio.size());
      putPacket(out, abody);
    }
    return out;
  }();
  return s;
}

// Both sides keep their last kKept outputs alive in a ring, so neither gets malloc's one hot block
// back for every frame.
constexpr size_t kKept = 64;

struct Sink : DeviceClientDelegate {
  size_t frames = 0, bytes = 0;
  std::vector<std::shared_ptr<const MediaFrame>> kept = std::vector<std::shared_ptr<const MediaFrame>>(kKept);
  std::vector<size_t> sizes;  // what one pass delivers, in order (recorded once)
  bool record = false;
  void keep(std::shared_ptr<const MediaFrame> f) {
    bytes += f->buffer().size();
    if (record) sizes.push_back(f->buffer().size());
    kept[frames++ % kKept] = std::move(f);
  }
  void deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> f, int) override { keep(std::move(f)); }
  void deviceDidReceiveAudioFrame(Device*, std::shared_ptr<const MediaFrame> f, int) override { keep(std::move(f)); }
};

double parserPass(Sink& sink, OWSPBasicConnection& conn, OWSPMessageParser& parser) {
  const Bytes& s = stream();
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t at = 0; at < s.size(); at += kChunk)
    parser.parseMessage(s.data() + at, std::min(kChunk, s.size() - at), nullptr, &conn);
  benchmark::DoNotOptimize(sink.bytes);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The reference: the same chunks copied into fresh buffers of the sizes the parser delivers (as
// a reassembly buffer would take them), each kept in the same ring.
double memcpyPass(const std::vector<size_t>& sizes, std::vector<Bytes>& kept) {
  const Bytes& s = stream();
  const auto t0 = std::chrono::steady_clock::now();
  size_t out = 0;
  // Reserved, not zero-filled: the parser's buffers are not cleared either.
  Bytes current;
  if (!sizes.empty()) current.reserve(sizes[0]);
  for (size_t at = 0; at < s.size() && out < sizes.size(); at += kChunk) {
    size_t n = std::min(kChunk, s.size() - at), from = at;
    while (n > 0 && out < sizes.size()) {
      const size_t take = std::min(n, sizes[out] - current.size());
      current.insert(current.end(), s.data() + from, s.data() + from + take);
      from += take, n -= take;
      if (current.size() == sizes[out]) {
        kept[out % kKept] = std::move(current);
        current = Bytes();
        if (++out < sizes.size()) current.reserve(sizes[out]);
      }
    }
  }
  benchmark::DoNotOptimize(kept.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    gClip = argv[1];
  } else {
    const char* fixtures = std::getenv("SAMBLOR_FIXTURES");
    gClip = std::string(fixtures ? fixtures : "build/fixtures") + "/h264_1920x1080.h264";
  }
  std::printf("stream: %s, %zu bytes in OWSP packets, %zu-byte chunks\n", gClip.c_str(), stream().size(), kChunk);
  const int reps = argc > 2 ? std::atoi(argv[2]) : 15;
  Sink sink;
  OWSPBasicConnection conn;
  conn.setClient(&sink);
  OWSPMessageParser parser;
  sink.record = true;
  parserPass(sink, conn, parser);  // warm-up, and the sizes the reference makes
  sink.record = false;
  std::vector<Bytes> kept(kKept);
  memcpyPass(sink.sizes, kept);
  // Interleaved: parser, memcpy, parser, ... so both see the same machine.
  std::vector<double> ours, reference;
  for (int i = 0; i < reps; ++i) {
    ours.push_back(parserPass(sink, conn, parser));
    reference.push_back(memcpyPass(sink.sizes, kept));
  }
  const double mb = static_cast<double>(stream().size()) / 1e6;
  auto rate = [mb](double ms) { return mb / (ms / 1000.0); };
  std::sort(ours.begin(), ours.end());
  std::sort(reference.begin(), reference.end());
  std::printf("parser  %8.1f MB/s median [%8.1f .. %8.1f]  (%zu frames a pass)\n", rate(median(ours)),
              rate(ours.back()), rate(ours.front()), sink.sizes.size());
  std::printf("memcpy  %8.1f MB/s median [%8.1f .. %8.1f]\n", rate(median(reference)), rate(reference.back()),
              rate(reference.front()));
  std::printf("ratio parser/memcpy %.3f (goal >= 0.5), %d interleaved passes each\n",
              median(reference) / median(ours), reps);
  return 0;
}
