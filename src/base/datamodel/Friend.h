#pragma once
// One friend of the account.

#include <string>

namespace samblor {

struct Friend {
  int friID = 0;            // the friend's numeric user id
  std::string account;      // account name
  std::string name;         // display name
  bool isSelected = false;  // chosen while sharing a device

  void setIsSelected(bool v) { isSelected = v; }
};

}  // namespace samblor
