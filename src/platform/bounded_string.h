// Fixed-capacity 8-bit strings. Assignment and concatenation keep the first characters that fit
// and drop the rest; comparison is byte-wise (unsigned) with the shorter string first when one is
// a prefix of the other. No allocation: the characters live inside the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ansilink {

template <std::size_t Capacity>
struct BoundedString {
    static_assert(Capacity > 0 && Capacity <= 255, "capacity must fit an 8-bit length");
    static constexpr std::size_t capacity = Capacity;

    std::uint8_t length = 0;
    char chars[Capacity + 1] = {};  // always NUL-terminated for convenience; NULs inside are kept

    constexpr BoundedString() = default;
    BoundedString(std::string_view text) { assign(text); }  // NOLINT: implicit by design
    BoundedString(const char* text) { assign(std::string_view(text)); }  // NOLINT
    template <std::size_t Other>
    BoundedString(const BoundedString<Other>& other) { assign(other.view()); }  // NOLINT

    void clear() { length = 0; chars[0] = 0; }

    void assign(std::string_view text) {
        std::size_t n = text.size() < Capacity ? text.size() : Capacity;
        if (n) std::memmove(chars, text.data(), n);
        length = static_cast<std::uint8_t>(n);
        chars[n] = 0;
    }

    void append(std::string_view text) {
        std::size_t room = Capacity - length;
        std::size_t n = text.size() < room ? text.size() : room;
        if (n) std::memmove(chars + length, text.data(), n);
        length = static_cast<std::uint8_t>(length + n);
        chars[length] = 0;
    }

    // Appends one character; returns false (and drops it) when the string is full.
    bool push(char c) {
        if (length >= Capacity) return false;
        chars[length++] = c;
        chars[length] = 0;
        return true;
    }

    template <std::size_t Other>
    BoundedString& operator=(const BoundedString<Other>& other) { assign(other.view()); return *this; }
    BoundedString& operator=(std::string_view text) { assign(text); return *this; }
    BoundedString& operator=(const char* text) { assign(std::string_view(text)); return *this; }
    BoundedString& operator+=(std::string_view text) { append(text); return *this; }
    BoundedString& operator+=(char c) { push(c); return *this; }
    template <std::size_t Other>
    BoundedString& operator+=(const BoundedString<Other>& other) { append(other.view()); return *this; }

    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    bool full() const { return length == Capacity; }
    const char* c_str() const { return chars; }
    const char* data() const { return chars; }
    char* data() { return chars; }
    std::string_view view() const { return std::string_view(chars, length); }
    char& operator[](std::size_t i) { return chars[i]; }  // 0-based
    char operator[](std::size_t i) const { return chars[i]; }

    // Removes the first n characters (all of them when n >= length).
    void dropFront(std::size_t n) {
        if (n >= length) { clear(); return; }
        std::memmove(chars, chars + n, length - n);
        length = static_cast<std::uint8_t>(length - n);
        chars[length] = 0;
    }
};

// Byte-wise comparison: negative, zero or positive.
inline int compareBytes(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <std::size_t A, std::size_t B>
bool operator==(const BoundedString<A>& a, const BoundedString<B>& b) { return compareBytes(a.view(), b.view()) == 0; }
template <std::size_t A>
bool operator==(const BoundedString<A>& a, std::string_view b) { return compareBytes(a.view(), b) == 0; }
template <std::size_t A>
bool operator==(const BoundedString<A>& a, const char* b) { return compareBytes(a.view(), std::string_view(b)) == 0; }
template <std::size_t A, std::size_t B>
bool operator<(const BoundedString<A>& a, const BoundedString<B>& b) { return compareBytes(a.view(), b.view()) < 0; }
template <std::size_t A, std::size_t B>
bool operator>(const BoundedString<A>& a, const BoundedString<B>& b) { return compareBytes(a.view(), b.view()) > 0; }

}  // namespace ansilink
