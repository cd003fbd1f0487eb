// Pictures whose SAUCE record names a font, for the tests of the fonts a view loads.
#pragma once

#include <cstdio>
#include <string>

namespace ansilink::testsupport {

// A SAUCE record of a character picture (ANSi, 80 columns, `rows` lines) naming `font`.
inline std::string sauceNamingFont(const std::string& font, int rows) {
    std::string record = "SAUCE00" + std::string("Font test").append(26, ' ') + std::string(20 + 20, ' ') + "20261230";
    record.append(4, '\0');                    // file size (not read)
    record += '\x01';                          // character
    record += '\x01';                          // ANSi
    record += '\x50';                          // 80 columns
    record += '\0';
    record += static_cast<char>(rows & 0xFF);  // lines
    record += static_cast<char>(rows >> 8);
    record.resize(106, '\0');
    record += font;
    record.resize(128, '\0');
    return record;
}

// `rows` numbered rows, each in its own colour, with lines, blocks and shades, in the font.
inline std::string numberedRowsPicture(int rows, const std::string& font) {
    std::string body;
    for (int r = 1; r <= rows; ++r) {
        char row[160];
        std::snprintf(row, sizeof row,
                      "\x1b[1;%dmRow %02d \x1b[0;37m\xB3\xC4\xC4\xC5\xC4\xC4\xDA\xBF\xC0\xD9 \xDB\xDC\xDF\xB0\xB1\xB2 "
                      "The quick brown fox jumps over the lazy dog %02d\r\n",
                      31 + r % 7, r, r);
        body += row;
    }
    return body + "\x1a" + sauceNamingFont(font, rows);
}

}  // namespace ansilink::testsupport
