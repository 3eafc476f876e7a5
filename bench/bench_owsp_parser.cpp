// OWSP parser throughput on a 1080p H.264 stream arriving in 1442-byte chunks, beside memcpy of
// the same bytes in the same chunks. Usage: bench_owsp_parser [clip.h264] (default: the
// h264_1920x1080.h264 fixture).
#include <benchmark/benchmark.h>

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

struct Sink : DeviceClientDelegate {
  size_t frames = 0, bytes = 0;
  void deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> f, int) override {
    ++frames;
    bytes += f->buffer().size();
  }
  void deviceDidReceiveAudioFrame(Device*, std::shared_ptr<const MediaFrame> f, int) override { bytes += f->buffer().size(); }
};

void BM_OWSPParser1442(benchmark::State& state) {
  const Bytes& s = stream();
  Sink sink;
  OWSPBasicConnection conn;
  conn.setClient(&sink);
  OWSPMessageParser parser;
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kChunk)
      parser.parseMessage(s.data() + at, std::min(kChunk, s.size() - at), nullptr, &conn);
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["frames/pass"] = static_cast<double>(sink.frames) / static_cast<double>(state.iterations());
}

// The reference: each chunk copied once into a 512 KiB receive buffer, as a reassembly buffer
// would take it, and nothing more.
void BM_Memcpy1442(benchmark::State& state) {
  const Bytes& s = stream();
  Bytes dst(kOWSPMaxPacketLength);
  for (auto _ : state) {
    size_t to = 0;
    for (size_t at = 0; at < s.size(); at += kChunk) {
      const size_t n = std::min(kChunk, s.size() - at);
      if (to + n > dst.size()) to = 0;
      std::memcpy(dst.data() + to, s.data() + at, n);
      to += n;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_OWSPParser1442)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy1442)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    gClip = argv[1];
  } else {
    const char* fixtures = std::getenv("SAMBLOR_FIXTURES");
    gClip = std::string(fixtures ? fixtures : "build/fixtures") + "/h264_1920x1080.h264";
  }
  std::printf("stream: %s, %zu bytes in OWSP packets, %zu-byte chunks\n", gClip.c_str(), stream().size(), kChunk);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
