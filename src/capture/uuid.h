// Fresh random identifiers for the objects a capture session creates, so
// that no two taps or aggregate devices of any run share a UID.
#pragma once

#include <string>

namespace zavren {

// A random (version 4) UUID in its canonical upper-case form,
// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string neueUUID();

}  // namespace zavren
