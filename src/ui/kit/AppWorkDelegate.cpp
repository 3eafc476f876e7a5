/*
 * Keeps the installed setter and getter in function-local statics and forwards registrations to
 * them; while either is empty, its calls do nothing or give nullptr.
 */
#include "ui/kit/AppWorkDelegate.h"

namespace samblor {

namespace {
AppWorkRegistry::Setter& setter() {
  static AppWorkRegistry::Setter s;
  return s;
}
AppWorkRegistry::Getter& getter() {
  static AppWorkRegistry::Getter g;
  return g;
}
}  // namespace

void AppWorkRegistry::install(Setter s, Getter g) {
  setter() = std::move(s);
  getter() = std::move(g);
}

void AppWorkRegistry::setDelegate(AppWorkDelegate* delegate) {
  if (setter()) setter()(delegate);
}

AppWorkDelegate* AppWorkRegistry::delegate() { return getter() ? getter()() : nullptr; }

// The comparison keeps a departing screen from clearing a newer screen's registration.
void AppWorkRegistry::resign(AppWorkDelegate* d) {
  if (d && delegate() == d) setDelegate(nullptr);
}

}  // namespace samblor
