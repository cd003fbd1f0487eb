// A picture file in one of the formats besides ANSI, read whole through the file services (a host
// file or a file inside a pack alike) and handed to its reader; and the reading options the
// command line gives (--columns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/formats/formats.h"

namespace ansilink::formats {

enum class FileLoad {
    Ansi,     // not one of the formats (or it cannot be opened): the ANSI loader reads it
    Read,     // read whole into the picture
    Damaged,  // the picture holds what could be read; error says why the rest could not be
    Refused,  // the check of its first bytes refused it; error says what it is
};

// Opens the DOS name with the file services (after a reset that knows it) and reads it when its
// format is one of the readers'. `name` is what the format is told by when nothing in the file
// says it (its extension). Files of more than 64 MiB are left to the ANSI loader. `refuse`, when
// given, is asked first about the bytes read: a reason it gives refuses the file.
FileLoad loadFormatFile(std::string_view dosName, std::string_view name, Picture& picture, std::string& error,
                        const char* (*refuse)(const std::uint8_t* head, std::size_t length) = nullptr);

// Gives the file services the readers, so that the viewer shows these formats too (kept across
// resets; compat::Settings::formats switches them).
void registerViewReaders();

// The options every read takes (set once, from the command line).
void setReadOptions(const ReadOptions& options);
const ReadOptions& readOptions();

}  // namespace ansilink::formats
