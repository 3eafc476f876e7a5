#pragma once
// Connects the device screens to the application: the guest look of the sign-in screen opens the
// device info screen in its guest form, the alarm records carry the application's push token, and
// a shown device screen gets the application's life-cycle calls; the screens the main screen, the
// device screens and the Wi-Fi wizard open elsewhere are made here.

namespace samblor {

void installDeviceScreens();

}  // namespace samblor
