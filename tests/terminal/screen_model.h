// A small model of a VT/xterm screen for the renderer's tests: it plays the renderer's output
// (cursor moves, SGR colours, clearing, scroll regions and scrolling, private modes, UTF-8 text)
// and records anything else as an error, so a test can compare what the terminal would show with
// what the frame holds, and catch any byte the renderer should never send.
#pragma once

#include <string>
#include <vector>

// Colours are kept as the names sgr() builds: "default", "16:n", "256:n" or "rgb:r,g,b". The same
// shade sent at two depths therefore compares as different, which the depth tests rely on.
struct ModelCell {
    char32_t cp = U' ';
    std::string fg = "default";
    std::string bg = "default";
};

// Cursor, colours and scroll region live on between calls of play(), so successive frames have to
// go to the same model in the order they were rendered.
class ScreenModel {
public:
    ScreenModel(int columns, int rows) : columns_(columns), rows_(rows), cells_(rows, std::vector<ModelCell>(columns)) {
        bottom_ = rows - 1;
    }

    // Each call has to hold whole sequences and characters: one cut off at the end of the string
    // is an error and is not joined to the next call.
    void play(const std::string& bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                i = escape(bytes, i);
            } else if (b < 0x20 || b == 0x7F) {
                error("control byte " + std::to_string(b));
                ++i;
            } else {
                char32_t cp = 0;
                // The lead byte gives the length; a continuation byte in its place gives 0 and is
                // an error. For U+2580, bytes E2 96 80, the length is 3, the mask 0x0F leaves 2,
                // and the loop makes 0x96, then 0x2580.
                int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
                if (len == 0 || i + len > bytes.size()) {
                    error("bad UTF-8");
                    ++i;
                    continue;
                }
                cp = len == 1 ? b : b & (0x7F >> len);
                for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
                if (cp >= 0x80 && cp < 0xA0) error("C1 control as UTF-8");
                put(cp);
                i += len;
            }
        }
    }

    const ModelCell& at(int row, int column) const { return cells_[row][column]; }
    std::u32string rowText(int row) const {
        std::u32string s;
        for (const ModelCell& c : cells_[row]) s += c.cp;
        return s;
    }
    const std::vector<std::string>& errors() const { return errors_; }
    bool cursorVisible() const { return cursorVisible_; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return col_; }
    int scrolls() const { return scrolls_; }

private:
    void error(const std::string& e) { errors_.push_back(e); }

    // CSI H does not clamp the cursor, so a move off the screen is caught here, when text is
    // written there. In the last column the cursor stays put and further text overwrites that cell
    // instead of wrapping.
    void put(char32_t cp) {
        if (row_ < 0 || row_ >= rows_ || col_ < 0 || col_ >= columns_) {
            error("text outside the screen");
            return;
        }
        cells_[row_][col_] = ModelCell{cp, fg_, bg_};
        if (col_ < columns_ - 1) ++col_;  // automatic margins off
    }

    // An empty field counts as 0, and <= in the loop lets in the one after a last semicolon: ""
    // gives {0}, so a bare CSI m resets, and "5;" gives {5, 0}.
    std::vector<int> numbers(const std::string& p) {
        std::vector<int> v;
        std::size_t i = 0;
        while (i <= p.size()) {
            std::size_t j = p.find(';', i);
            if (j == std::string::npos) j = p.size();
            v.push_back(j > i ? std::stoi(p.substr(i, j - i)) : 0);
            i = j + 1;
        }
        return v;
    }

    // Counts commands, not rows. The copy starts at the end the content moves towards, so each row
    // is read before it is overwritten. Freed rows take the current background.
    void scroll(int n) {  // positive: content moves up
        ++scrolls_;
        for (int k = 0; k < std::abs(n); ++k) {
            if (n > 0) {
                for (int r = top_; r < bottom_; ++r) cells_[r] = cells_[r + 1];
                cells_[bottom_].assign(columns_, ModelCell{U' ', "default", bg_});
            } else {
                for (int r = bottom_; r > top_; --r) cells_[r] = cells_[r - 1];
                cells_[top_].assign(columns_, ModelCell{U' ', "default", bg_});
            }
        }
    }

    void sgr(const std::string& p) {
        std::vector<int> v = numbers(p);
        // 38 and 48 own the fields after them, so these are skipped and not read as codes:
        // 38;5;227 sets the foreground to 256:227. A cut-off one falls through to the error.
        for (std::size_t i = 0; i < v.size(); ++i) {
            int n = v[i];
            if (n == 0) fg_ = bg_ = "default";
            else if ((n == 38 || n == 48) && i + 1 < v.size() && v[i + 1] == 5 && i + 2 < v.size()) {
                (n == 38 ? fg_ : bg_) = "256:" + std::to_string(v[i + 2]);
                i += 2;
            } else if ((n == 38 || n == 48) && i + 1 < v.size() && v[i + 1] == 2 && i + 4 < v.size()) {
                (n == 38 ? fg_ : bg_) = "rgb:" + std::to_string(v[i + 2]) + "," + std::to_string(v[i + 3]) + "," +
                                        std::to_string(v[i + 4]);
                i += 4;
            } else if (n >= 30 && n <= 37) fg_ = "16:" + std::to_string(n - 30);
            else if (n >= 90 && n <= 97) fg_ = "16:" + std::to_string(n - 90 + 8);
            else if (n >= 40 && n <= 47) bg_ = "16:" + std::to_string(n - 40);
            else if (n >= 100 && n <= 107) bg_ = "16:" + std::to_string(n - 100 + 8);
            else error("SGR " + std::to_string(n));
        }
    }

    // Returns the index of the next byte to play, which is past i on every path, so play() always
    // advances.
    std::size_t escape(const std::string& s, std::size_t i) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
            error("ESC not followed by [");
            return i + 1;
        }
        std::size_t j = i + 2;
        std::string params;
        while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) params += s[j++];
        std::string inter;
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) inter += s[j++];
        if (j >= s.size()) {
            error("unfinished CSI");
            return j;
        }
        char f = s[j];
        if (!params.empty() && params[0] == '?') {
            if (f == 'h' || f == 'l') {
                int mode = std::stoi(params.substr(1));
                // Mode 7, automatic margins, is accepted but not tracked: put() behaves as if it
                // were off throughout.
                if (mode == 25) cursorVisible_ = f == 'h';
                else if (mode != 2026 && mode != 7 && mode != 1049) error("mode " + params);
            } else {
                error("private CSI " + params + f);
            }
        } else if (!inter.empty()) {
            error("CSI with intermediates");
        } else if (f == 'H') {
            std::vector<int> v = numbers(params);
            // Positions count from 1, and a missing or zero field means 1: 3;11 gives row 2,
            // column 10.
            row_ = (v.size() > 0 && v[0] ? v[0] : 1) - 1;
            col_ = (v.size() > 1 && v[1] ? v[1] : 1) - 1;
        } else if (f == 'J' && params == "2") {
            // Clears with the current background and leaves the cursor where it is.
            for (auto& r : cells_) r.assign(columns_, ModelCell{U' ', "default", bg_});
        } else if (f == 'm') {
            sgr(params);
        } else if (f == 'r') {
            std::vector<int> v = numbers(params);
            top_ = (v.size() > 0 && v[0] ? v[0] : 1) - 1;
            bottom_ = (v.size() > 1 && v[1] ? v[1] : rows_) - 1;
            // Setting the region sends the cursor home, so the renderer has to place it again
            // before writing.
            row_ = col_ = 0;
        } else if (f == 'S' || f == 'T') {
            int n = params.empty() ? 1 : std::stoi(params);
            scroll(f == 'S' ? n : -n);
        } else {
            error(std::string("CSI ") + params + f);
        }
        return j + 1;
    }

    int columns_, rows_;
    std::vector<std::vector<ModelCell>> cells_;
    int row_ = 0, col_ = 0, top_ = 0, bottom_ = 0, scrolls_ = 0;
    std::string fg_ = "default", bg_ = "default";
    bool cursorVisible_ = true;
    std::vector<std::string> errors_;
};
