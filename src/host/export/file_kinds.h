// What a file is by its first bytes, for the batch's choice of pictures: archives (never
// pictures) and files that are plainly not text art (images, programs, music and sound,
// documents). Text art has no signature of its own, so anything not named here may be one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ansilink {

inline constexpr std::size_t kKindBytes = 1088;  // the first bytes the tests below look at

// Whether the file is an archive: by its first bytes or by its name's extension, as the file
// services tell them (packs::isArchive).
bool looksLikeArchive(const std::uint8_t* head, std::size_t length, const std::string& name);

// What the file plainly is, when it is not text art ("a PNG image", "a program"); nullptr when
// it may be a picture.
const char* notTextArt(const std::uint8_t* head, std::size_t length);

}  // namespace ansilink
