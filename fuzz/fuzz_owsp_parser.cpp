// OWSP parser on arbitrary device bytes. The first byte picks how the rest is cut into chunks;
// every delivered frame must be complete and within bounds, every record callback must come
// with a sane tag, and nothing may read outside the input.
#include <cstdint>
#include <cstdlib>

#include "device/OWSPMessageParser.h"

namespace {

using namespace samblor;

struct Checker : DeviceClientDelegate {
  void check(bool ok) {
    if (!ok) std::abort();
  }
  void deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> f, int tag) override {
    check(tag == 10 && f && f->isDataReady() && f->isVideo());
    check(f->buffer().size() <= OWSPMessageParser::kMaxFrameLength);
  }
  void deviceDidReceiveAudioFrame(Device*, std::shared_ptr<const MediaFrame> f, int tag) override {
    check(tag == 10 && f && f->isDataReady() && !f->isVideo() && f->buffer().size() <= 0xFFFF);
  }
  void deviceFailedLogin(Device*, const Error& e, int tag) override {
    check(tag == 10 && e.domain == kDVRClientErrorDomain);
    check(e.code == 2004 || e.code == 2005 || e.code == 2006 || e.code == 2009 || e.code == 2012);
  }
  void deviceDidReceiveFileInfo(Device*, const TLV_V_FileInfo& info, int) override {
    check(info.name().size() <= sizeof info.fileName);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  ++data;
  --size;
  Checker checker;
  OWSPBasicConnection connection;
  connection.setClient(&checker);
  connection.setTag(10);
  OWSPMessageParser parser;
  // Chunk sizes 1..256 in a pattern from the mode byte, or the whole input at once.
  size_t at = 0;
  unsigned step = mode;
  while (at < size) {
    size_t n = mode == 0 ? size : 1 + (step % 256);
    step = step * 33 + 7;
    if (n > size - at) n = size - at;
    parser.parseMessage(data + at, n, nullptr, &connection);
    at += n;
    if (mode == 1 && at > size / 2 && at - n <= size / 2) parser.stopParse();
  }
  return 0;
}
