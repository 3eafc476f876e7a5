/*
 * Chooses the push registration requests from stored settings and runs them strictly in order over
 * a transport the caller supplies. stepsFor makes the list; start walks it, building each step's
 * target and giving the runner a completion that moves on to the next step.
 */
#include "app/PushRegistration.h"

#include <memory>

#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/UrlEncode.h"
#include "platform/UserDefaults.h"

namespace samblor {

std::string PushRegistration::registerRecord(const std::string& token, int languageNumber) {
  return token + "|1|" + std::to_string(languageNumber) + "|Tesma.pem";
}

std::string PushRegistration::unregisterRecord(const std::string& token) { return token + "|1|Tesma.pem"; }

std::string PushRegistration::cParameter(const std::string& record, const std::string& pushKey) {
  // Base64's "+", "/" and "=" would change meaning in a query: encoded.
  return urlEncode(Base64_Rc4::base64_rc4_encode(record, pushKey));
}

// The stored version is updated while the steps are chosen, so a second call with the same version
// leaves out Unregister. With "1.0" stored and "1.1" running, the result is Unregister, Release,
// Register.
std::vector<PushRegistration::Step> PushRegistration::stepsFor(UserDefaults& defaults, const std::string& version) {
  std::vector<Step> steps;
  const bool known = defaults.boolForKey("firstStart") && defaults.objectForKey("appversion").isString();
  if (known) {
    if (defaults.stringForKey("appversion") != version) {
      steps.push_back(Step::Unregister);
      defaults.setString("appversion", version);
    }
  } else {
    defaults.setBool("firstStart", true);
    defaults.setString("appversion", version);
    steps.push_back(Step::Unregister);
  }
  steps.push_back(Step::Release);
  steps.push_back(Step::Register);
  return steps;
}

void PushRegistration::start(const std::vector<Step>& steps, const std::string& pushBase, const std::string& token,
                             int languageNumber, const std::string& pushKey, Runner runner,
                             std::function<void()> finished) {
  struct Chain {
    std::vector<Step> steps;
    size_t next = 0;
    std::string base, token, key;
    int language = 0;
    Runner runner;
    std::function<void()> finished;
  };
  auto chain = std::make_shared<Chain>(Chain{steps, 0, pushBase, token, pushKey, languageNumber, std::move(runner),
                                             std::move(finished)});
  // The function refers to itself weakly, as a strong capture would be a cycle that is not freed.
  // Between steps the completion's `self` keeps it alive; if the runner discards that completion
  // uncalled, the chain is freed and `finished` does not run.
  auto advance = std::make_shared<std::function<void()>>();
  *advance = [chain, weak = std::weak_ptr<std::function<void()>>(advance)]() {
    if (chain->next >= chain->steps.size()) {
      if (chain->finished) chain->finished();
      return;
    }
    // The position moves before the runner is called, because a runner may complete at once and
    // re-enter this function.
    const Step step = chain->steps[chain->next++];
    std::string target;
    switch (step) {
      case Step::Unregister: target = chain->base + "/pa.php?c=" + cParameter(unregisterRecord(chain->token), chain->key); break;
      case Step::Release: target = "cancel.php"; break;
      case Step::Register:
        target = chain->base + "/pi.php?c=" + cParameter(registerRecord(chain->token, chain->language), chain->key);
        break;
    }
    auto self = weak.lock();
    // The flag is shared by the copies of one completion, so a repeated call cannot start a
    // further step early.
    auto once = std::make_shared<bool>(false);
    chain->runner(step, target, [self, once] {
      if (*once || !self) return;
      *once = true;
      (*self)();
    });
  };
  // Each pending step's completion holds the chain.
  (*advance)();
}

}  // namespace samblor
