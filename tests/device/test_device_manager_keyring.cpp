// Against a real Secret Service: device passwords and the remembered account password are found
// by `secret-tool lookup` and nowhere under the application's folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/utilities/FileManager.h"
#include "base/utilities/TQApplicationPreference.h"
#include "device/TQDeviceManager.h"
#include "platform/CredentialStore.h"
#include "platform/Paths.h"
#include "platform/PlistCheck.h"
#include "platform/UserDefaults.h"

using namespace samblor;
using samblor::test::runCommand;
using samblor::test::shellQuote;
using samblor::test::TempFolder;

namespace {

// Every file under `root` whose bytes contain `needle`.
std::vector<std::string> filesContaining(const std::string& root, const std::string& needle) {
  std::vector<std::string> hits;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.find(needle) != std::string::npos) hits.push_back(it->path().string());
  }
  return hits;
}

}  // namespace

TEST(DeviceManagerKeyring, SecretsLiveInTheSecretServiceAndInNoFile) {
  // The environment changes before GLib starts its threads.
  TempFolder home;
  ::setenv("SAMBLOR_HOME", home.path().c_str(), 1);
  auto store = std::make_shared<SecretServiceCredentialStore>();
  if (!store->isAvailable()) {
    ::unsetenv("SAMBLOR_HOME");
    GTEST_SKIP() << "no Secret Service answers on the session bus";
  }
  FileManager::resetSharedInstance();
  UserDefaults::standardUserDefaults().setPath(Paths::userDefaultsFolder() + "/defaults.plist");
  CredentialStore::setShared(store);

  std::string tag = std::to_string(::getpid());
  std::string devicePassword = "dev-pw-" + tag + "-Zq9";
  std::string accountPassword = "acct-pw-" + tag + "-Xw7";
  std::string udid = "KEYRING" + tag;

  // An earlier version left the account password in the defaults: it moves out when first read.
  UserDefaults::standardUserDefaults().setString("up", accountPassword);
  UserDefaults::standardUserDefaults().setString("ui", "demo");
  EXPECT_EQ(TQApplicationPreference::rememberedPassword(), accountPassword);

  TQDeviceManager manager;
  auto cam = std::make_shared<Device>();
  cam->setName("Front door");
  cam->setUdid(udid);
  cam->setUserName("admin");
  cam->setPassword(devicePassword);
  manager.addDevice(cam);
  manager.priList().push_back(cam);
  ASSERT_TRUE(manager.saveDeviceList());
  ASSERT_TRUE(manager.saveAlarmList());

  EXPECT_EQ(runCommand("secret-tool lookup application samblor kind device key " + shellQuote("udid:" + udid)),
            devicePassword);
  EXPECT_EQ(runCommand("secret-tool lookup application samblor kind account key remembered"), accountPassword);
  EXPECT_TRUE(filesContaining(home.path(), devicePassword).empty());
  EXPECT_TRUE(filesContaining(home.path(), accountPassword).empty());
  EXPECT_FALSE(UserDefaults::standardUserDefaults().hasKey("up"));

  // A fresh manager reads the password back from the store.
  TQDeviceManager again;
  again.readDeviceList();
  ASSERT_EQ(again.countOfDevices(), 1u);
  EXPECT_EQ(again.objectInDevicesAtIndex(0)->password(), devicePassword);

  // Leave the throw-away keyring as we found it.
  again.removeDevice(again.objectInDevicesAtIndex(0));
  again.priList().clear();
  EXPECT_TRUE(again.saveDeviceList());
  EXPECT_TRUE(again.saveAlarmList());
  EXPECT_EQ(runCommand("secret-tool lookup application samblor kind device key " + shellQuote("udid:" + udid)), "");
  store->remove("account", "remembered");

  CredentialStore::setShared(nullptr);
  FileManager::resetSharedInstance();
}
