#pragma once
// The environment block and log of plugin_module_stand_in.cpp.
#include <string>

#include "meta_object/environment.h"

namespace quorvel::meta_object::testing {

// The lines logged through the stand-in's environment, "severity message".
std::string& StandInLog();
Environment& StandInEnvironment();

}  // namespace quorvel::meta_object::testing
