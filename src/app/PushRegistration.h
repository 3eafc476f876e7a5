#pragma once
// The requests at token delivery: drop the old push registration when this is a first start or a
// new version ("pa.php"), release the token at the account service ("cancel.php"), register
// ("pi.php"). They run one after the other, each when the one before has ended (replied or
// failed), so a late unregister can never remove the new registration. The "c" parameter is the
// field-ciphered record, percent-encoded. No Qt: the transport is given.

#include <functional>
#include <string>
#include <vector>

namespace samblor {

class UserDefaults;

class PushRegistration {
 public:
  enum class Step { Unregister, Release, Register };
  // Runs one step; calls `done` once when it has ended, whatever the outcome. `target` is the
  // whole address for the push service's steps and the script name for the release.
  using Runner = std::function<void(Step step, const std::string& target, std::function<void()> done)>;

  static std::string registerRecord(const std::string& token, int languageNumber);
  static std::string unregisterRecord(const std::string& token);
  // The record ciphered under the push key and percent-encoded for the query.
  static std::string cParameter(const std::string& record, const std::string& pushKey);

  // Which steps the stored version marker asks for, updating it ("firstStart", "appversion").
  static std::vector<Step> stepsFor(UserDefaults& defaults, const std::string& shortVersion);

  // Starts the chain; `finished` runs after the last step.
  static void start(const std::vector<Step>& steps, const std::string& pushBase, const std::string& token,
                    int languageNumber, const std::string& pushKey, Runner runner, std::function<void()> finished = {});
};

}  // namespace samblor
