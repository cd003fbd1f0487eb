// BinaryText (.BIN): the text page as stored, two bytes a cell (character, attribute), row after
// row with no header. The width is not in the file: a SAUCE record of data type 5 gives it as its
// file type (width / 2); without one the caller's column count is taken, else the format's usual
// 160 columns. iCE colours as SAUCE's flags say.
#include "host/formats/reading.h"

namespace ansilink::formats::detail {

std::string readBinaryText(Bytes content, const ReadContext& context, Picture& out) {
    int width = 160;
    if (context.sauce != nullptr && sauceDataType(context.sauce) == 5 && sauceFileType(context.sauce) > 0)
        width = static_cast<int>(sauceFileType(context.sauce)) * 2;
    else if (context.sauce == nullptr && context.options.columns > 0)
        width = context.options.columns < kMaxColumns ? context.options.columns : kMaxColumns;
    out.width = width;
    out.iceColours = sauceIce(context.sauce);
    out.letterSpacing = 8;
    CellWriter cells(out);
    // A last byte without its attribute is not a cell.
    for (std::size_t at = 0; at + 1 < content.size(); at += 2)
        if (!cells.put(content[at], content[at + 1])) break;
    return {};
}

}  // namespace ansilink::formats::detail
