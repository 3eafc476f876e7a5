#pragma once
// What a lossy link does to one direction of SCT traffic: rules that pick packets by kind,
// control type or sequence number (drop, duplicate or hold back the matching ones), and seeded
// random loss, duplication, reordering and jitter. Shared by the virtual-time link and the UDP
// relay, so a scenario reads the same in both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "net/sct/SctTime.h"

namespace samblor::scttest {

enum class PacketKind { Any, Data, Control };

struct ImpairmentRule {
  enum class Action { Drop, Duplicate, Delay };
  PacketKind kind = PacketKind::Any;
  int controlType = -1;               // with kind Control: only this type (-1: every type)
  std::optional<uint32_t> seq;        // with kind Data: only this sequence number
  int skip = 0;                       // matching packets let through before the rule acts
  int count = -1;                     // matching packets the rule acts on (-1: all)
  Action action = Action::Drop;
  samblor::SctTime delay = 0;         // for Delay
  int matched = 0;                    // running count
};

struct ImpairmentConfig {
  double drop = 0;                    // random loss, data and control alike
  double dataDrop = 0;                // random loss of data packets only
  double duplicate = 0;
  double reorder = 0;                 // share of packets held back by reorderDelay
  samblor::SctTime reorderDelay = 0;
  samblor::SctTime delay = 0;         // every packet
  samblor::SctTime jitter = 0;        // plus up to this much
  uint64_t seed = 1;
  std::vector<ImpairmentRule> rules;
};

struct ImpairmentStats {
  uint64_t packets = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t delayed = 0;
};

struct PacketInfo {
  PacketKind kind = PacketKind::Any;
  int controlType = -1;
  uint32_t seq = 0;
  size_t length = 0;
};
PacketInfo inspectPacket(const uint8_t* bytes, size_t length);

class Impairment {
 public:
  explicit Impairment(ImpairmentConfig config = {}) : config_(std::move(config)), rng_(config_.seed) {}
  // The delays after which the packet's copies arrive: none when it is lost.
  std::vector<samblor::SctTime> fate(const uint8_t* bytes, size_t length);
  const ImpairmentStats& stats() const { return stats_; }
  ImpairmentConfig& config() { return config_; }

 private:
  bool chance(double p);
  ImpairmentConfig config_;
  std::mt19937_64 rng_;
  ImpairmentStats stats_;
};

}  // namespace samblor::scttest
