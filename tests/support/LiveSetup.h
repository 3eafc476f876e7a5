#pragma once
// Set-up shared by the tests that run the app's live paths against simulated peers.

#include <cstdlib>
#include <string>

#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"

namespace samblor::test {

// The app keeps its files under `home`; a fresh FileManager reads the folder.
inline void useHomeFolder(const std::string& home) {
  setenv("SAMBLOR_HOME", home.c_str(), 1);
  FileManager::resetSharedInstance();
}

// The phone has a network and it is Wi-Fi, whatever an earlier case left.
inline void goOnlineOnWifi() {
  NETStatusObj::sharedInstance().reset();
  NETStatusObj::sharedInstance().setIsHaveNet(true);
  NETStatusObj::sharedInstance().setIsWIFI(true);
}

}  // namespace samblor::test
