// Cloud-message parsing on arbitrary bytes: the parser must cut within the block or ask for more,
// and every text it reports must stay inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/cloud/QCMessageParser.h"

namespace {

struct Checker : samblor::QCMessgeParserDelegate {
  static void bounded(const std::string& s, size_t field) {
    if (s.size() > field) std::abort();
  }
  void qelOpenQSConnResponseFromParser(samblor::QCMessageParser&, int, const std::string& address, uint16_t,
                                       uint32_t, const std::string& deviceId, int) override {
    bounded(address, 32);
    bounded(deviceId, 32);
  }
  void qelOpenQSConnResponseFromParser3(samblor::QCMessageParser&, int, const std::string& address, uint16_t,
                                        uint32_t, const std::string& deviceId, int, const std::string& intAddress,
                                        uint16_t, const std::string&, int) override {
    bounded(address, 32);
    bounded(deviceId, 32);
    bounded(intAddress, 68);
  }
  void qelSearchDeviceResponseFromParser(samblor::QCMessageParser&, const std::string& deviceId, uint16_t,
                                         const std::string& address, uint16_t) override {
    bounded(deviceId, 32);
    bounded(address, 32);
  }
  void qelGetTAddrResponseFromParser(samblor::QCMessageParser&, const std::string& deviceId, const std::string& a,
                                     uint16_t, const std::string& b, uint16_t, const std::string& c,
                                     uint16_t) override {
    bounded(deviceId, 32);
    bounded(a, 16);
    bounded(b, 16);
    bounded(c, 16);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Checker checker;
  samblor::QCMessageParser parser;
  parser.setDelegate(&checker);
  // Walk the block as a receiver does: cut messages until one is incomplete or unknown.
  size_t offset = 0;
  while (offset < size) {
    int used = parser.parseMsgData(data + offset, size - offset, "127.0.0.1", 1500);
    if (used == 0 || used == samblor::QCMessageParser::kUnknownMessage) break;
    if (used < 4 || static_cast<size_t>(used) > size - offset) std::abort();
    offset += static_cast<size_t>(used);
  }
  return 0;
}
