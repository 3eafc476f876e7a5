/*
 * Decides what one packet meets on a simulated link, as a list of delays with one entry for each
 * copy that arrives. Matching rules run in list order, then random loss, duplication and
 * reordering. Rule counts, the random generator and the statistics carry over between calls, so a
 * result depends on the packets before it.
 */
#include "net/sct/Impairment.h"

namespace samblor::scttest {

namespace {
uint32_t word(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
}  // namespace

PacketInfo inspectPacket(const uint8_t* bytes, size_t length) {
  PacketInfo info;
  info.length = length;
  // Too short for a header word: kind stays Any, so only rules of kind Any can match.
  if (length < 4) return info;
  const uint32_t w0 = word(bytes);
  if (w0 & 0x80000000u) {
    info.kind = PacketKind::Control;
    info.controlType = static_cast<int>((w0 >> 16) & 0x7FFF);
  } else {
    info.kind = PacketKind::Data;
    info.seq = w0 & 0x7FFFFFFF;
  }
  return info;
}

bool Impairment::chance(double p) {
  if (p <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

std::vector<SctTime> Impairment::fate(const uint8_t* bytes, size_t length) {
  ++stats_.packets;
  const PacketInfo info = inspectPacket(bytes, length);
  SctTime base = config_.delay;
  if (config_.jitter > 0) base += std::uniform_int_distribution<SctTime>(0, config_.jitter)(rng_);
  std::vector<SctTime> out{base};

  for (auto& rule : config_.rules) {
    if (rule.kind != PacketKind::Any && rule.kind != info.kind) continue;
    if (rule.kind == PacketKind::Control && rule.controlType >= 0 && rule.controlType != info.controlType) continue;
    if (rule.seq && (info.kind != PacketKind::Data || *rule.seq != info.seq)) continue;
    // Matches are counted even when the rule does not act. With skip 2 and count 1, n = 0 and 1
    // pass, 2 is acted on, 3 onward pass.
    const int n = rule.matched++;
    if (n < rule.skip || (rule.count >= 0 && n >= rule.skip + rule.count)) continue;
    switch (rule.action) {
      case ImpairmentRule::Action::Drop:
        ++stats_.dropped;
        // Later rules never see this packet, so their counts stay put.
        return {};
      case ImpairmentRule::Action::Duplicate:
        ++stats_.duplicated;
        out.push_back(base);
        break;
      case ImpairmentRule::Action::Delay:
        ++stats_.delayed;
        for (auto& t : out) t += rule.delay;
        break;
    }
  }
  if (chance(config_.drop) || (info.kind == PacketKind::Data && chance(config_.dataDrop))) {
    ++stats_.dropped;
    return {};
  }
  if (chance(config_.duplicate)) {
    ++stats_.duplicated;
    out.push_back(out.front());
  }
  if (chance(config_.reorder)) {
    ++stats_.delayed;
    // Holds back one copy only; a duplicate keeps its earlier time.
    out.front() += config_.reorderDelay;
  }
  return out;
}

}  // namespace samblor::scttest
