#pragma once
// Connects the device screens to the application: the guest look of the sign-in screen opens the
// device info screen in its guest form, and the alarm records carry the application's push token.

namespace samblor {

void installDeviceScreens();

}  // namespace samblor
