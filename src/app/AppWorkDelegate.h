#pragma once
// The life-cycle protocol lives with the screens' kit; the application delegate sends it.
#include "ui/kit/AppWorkDelegate.h"
