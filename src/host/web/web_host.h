// What the web host's files share: the page's words as host options.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace ansilink {

// "ansilink" and the words of `args`, one a line, as the page passes its options.
std::vector<std::string> webWords(const char* args);
// The host options of the words, applied as main applies them (compatibility, the home folder);
// false, said on standard error, when they are wrong.
bool webOptions(std::vector<std::string>& words, HostOptions& options);

}  // namespace ansilink
