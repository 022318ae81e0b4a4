#pragma once

#include <string>

namespace tandrell {

// A random (version 4) UUID, hyphenated and lower case: 36 characters.
std::string new_uuid_v4();

}  // namespace tandrell
