// The modules beside the executable (libansilink_*.so), loaded on first use.
#pragma once

#include <string>

namespace ansilink {

// The module's handle, opened the first time it is asked for from the executable's own folder;
// null with the reason in `error` (the same reason on every later call).
void* loadModule(const char* file, std::string& error);
// The entry `name` of the module, or null with the reason in `error`.
void* moduleEntry(const char* file, const char* name, std::string& error);

// Gives the packs, the music, the PNG export and terminfo their loaders (each loads its module
// the first time it is needed).
void installModuleLoaders();
// Loads the PNG module now; false (after the one line that says why) when it is missing. True in
// a build without PNG, whose export says so itself.
bool pngModuleReady();

}  // namespace ansilink
