// What decoding a 7z would hold in memory, read from its header before anything is decoded: the
// dictionary of each LZMA or LZMA2 coder (and the model of a PPMd one), against the size that
// coder's folder unpacks to. A decoder fills at most min(dictionary, unpacked size) bytes, so a
// small archive that declares a dictionary of 4 GiB for a member of 256 MiB would keep all of it
// resident; one whose fill passes the pack layer's bound is refused. The header is usually
// LZMA-compressed itself: it is unpacked through libarchive's raw reader, given as an .lzma
// stream (the coder's properties, the unpacked size, the packed bytes). Whatever cannot be read
// here (an encrypted or LZMA2-packed header, a damaged one) refuses nothing: libarchive's own
// reading then says what it can.
#include "platform/dos_packs_library.h"

#include <cstring>

#include "platform/dos_packs_internal.h"

namespace ansilink::packs::detail {

namespace {

constexpr std::uint64_t kHeaderLimit = 16u << 20;

// A cursor over header bytes; every read past the end marks it bad and gives 0.
struct Cursor {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool bad = false;
    std::uint8_t byte() {
        if (p >= end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    // 7z's NUMBER: the leading one bits of the first byte tell how many bytes follow.
    std::uint64_t number() {
        const std::uint8_t first = byte();
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
            value |= static_cast<std::uint64_t>(byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    void skip(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(end - p)) {
            bad = true;
            p = end;
        } else {
            p += n;
        }
    }
};

struct Coder {
    std::string id;
    std::string props;
};
struct Folder {
    std::vector<Coder> coders;
    std::uint64_t unpacked = 0;  // the largest of its unpack sizes: what it decodes to
};
struct Streams {
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<Folder> folders;
};

void skipDigests(Cursor& c, std::uint64_t count) {
    const bool all = c.byte() != 0;
    std::uint64_t defined = 0;
    if (all) {
        defined = count;
    } else {
        std::uint8_t bits = 0;
        for (std::uint64_t i = 0; i < count && !c.bad; ++i) {
            if (i % 8 == 0) bits = c.byte();
            if (bits & (0x80 >> (i % 8))) ++defined;
        }
    }
    c.skip(4 * defined);
}

bool readFolder(Cursor& c, Folder& f, std::uint64_t& outStreams) {
    const std::uint64_t coders = c.number();
    if (coders == 0 || coders > 64) return false;
    std::uint64_t ins = 0, outs = 0;
    for (std::uint64_t k = 0; k < coders && !c.bad; ++k) {
        const std::uint8_t flags = c.byte();
        Coder coder;
        for (int i = 0; i < (flags & 0x0F); ++i) coder.id.push_back(static_cast<char>(c.byte()));
        std::uint64_t in = 1, out = 1;
        if (flags & 0x10) {
            in = c.number();
            out = c.number();
        }
        if (in > 64 || out > 64) return false;
        ins += in;
        outs += out;
        if (flags & 0x20) {
            const std::uint64_t size = c.number();
            if (size > 1024 || size > static_cast<std::uint64_t>(c.end - c.p)) return false;
            coder.props.assign(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(size));
            c.skip(size);
        }
        f.coders.push_back(std::move(coder));
    }
    if (outs == 0) return false;
    for (std::uint64_t k = 0; k + 1 < outs && !c.bad; ++k) {
        c.number();
        c.number();
    }
    const std::uint64_t packed = ins - (outs - 1);
    if (packed > 1)
        for (std::uint64_t k = 0; k < packed && !c.bad; ++k) c.number();
    outStreams = outs;
    return !c.bad;
}

bool readStreams(Cursor& c, Streams& s) {
    for (;;) {
        const std::uint8_t id = c.byte();
        if (c.bad) return false;
        if (id == 0x00) return true;
        if (id == 0x06) {  // pack info
            s.packPos = c.number();
            const std::uint64_t count = c.number();
            if (count > 1u << 20) return false;
            for (std::uint8_t sub = c.byte(); sub != 0x00 && !c.bad; sub = c.byte()) {
                if (sub == 0x09) {
                    for (std::uint64_t k = 0; k < count && !c.bad; ++k) s.packSizes.push_back(c.number());
                } else if (sub == 0x0A) {
                    skipDigests(c, count);
                } else {
                    return false;
                }
            }
        } else if (id == 0x07) {  // unpack info: the folders
            if (c.byte() != 0x0B) return false;
            const std::uint64_t count = c.number();
            if (count > 1u << 20 || c.byte() != 0) return false;  // no external folders
            std::vector<std::uint64_t> outs(static_cast<std::size_t>(count));
            s.folders.resize(static_cast<std::size_t>(count));
            for (std::size_t k = 0; k < s.folders.size(); ++k)
                if (!readFolder(c, s.folders[k], outs[k])) return false;
            if (c.byte() != 0x0C) return false;
            for (std::size_t k = 0; k < s.folders.size() && !c.bad; ++k)
                for (std::uint64_t o = 0; o < outs[k]; ++o) s.folders[k].unpacked = std::max(s.folders[k].unpacked, c.number());
            for (std::uint8_t sub = c.byte(); sub != 0x00 && !c.bad; sub = c.byte()) {
                if (sub != 0x0A) return false;
                skipDigests(c, count);
            }
        } else {
            return id == 0x08;  // substreams: nothing more is needed from here
        }
    }
}

// The header packed with LZMA, unpacked through libarchive (an .lzma stream made of the coder's
// properties, the unpacked size and the packed bytes).
bool unpackHeader(const Source& source, const Streams& s, std::string& out) {
    if (s.folders.size() != 1 || s.packSizes.size() != 1 || s.folders[0].coders.size() != 1) return false;
    const Coder& coder = s.folders[0].coders[0];
    const std::uint64_t packed = s.packSizes[0], unpacked = s.folders[0].unpacked;
    if (coder.id != std::string("\x03\x01\x01", 3) || coder.props.size() != 5 || packed > kHeaderLimit || unpacked > kHeaderLimit)
        return false;
    std::string stream = coder.props;
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<char>((unpacked >> (8 * i)) & 0xFF));
    const std::size_t at = stream.size();
    stream.resize(at + static_cast<std::size_t>(packed));
    if (source.readAt(32 + s.packPos, stream.data() + at, static_cast<std::size_t>(packed)) != static_cast<std::int64_t>(packed))
        return false;
    if (archiveCalls() == nullptr) return false;
    archive* a = arc().archive_read_new();
    if (a == nullptr) return false;
    arc().archive_read_support_filter_lzma(a);
    arc().archive_read_support_format_raw(a);
    archive_entry* e = nullptr;
    bool ok = arc().archive_read_open_memory(a, stream.data(), stream.size()) == ARCHIVE_OK && arc().archive_read_next_header(a, &e) == ARCHIVE_OK;
    out.clear();
    char buffer[65536];
    while (ok && out.size() < unpacked) {
        la_ssize_t n = arc().archive_read_data(a, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    arc().archive_read_free(a);
    return ok && out.size() == unpacked;
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 30)) return std::to_string((bytes + (1u << 29)) >> 30) + " GiB";
    if (bytes >= (1u << 20)) return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

std::string sevenZipMemoryProblem(const Source& source) {
    std::uint8_t start[32];
    if (source.readAt(0, start, sizeof start) != 32 || std::memcmp(start, "7z\xBC\xAF\x27\x1C", 6) != 0) return {};
    std::uint64_t offset = 0, size = 0;
    for (int i = 7; i >= 0; --i) {
        offset = (offset << 8) | start[12 + i];
        size = (size << 8) | start[20 + i];
    }
    if (size == 0 || size > kHeaderLimit || offset > source.size() || 32 + offset + size > source.size()) return {};
    std::string header(static_cast<std::size_t>(size), '\0');
    if (source.readAt(32 + offset, header.data(), header.size()) != static_cast<std::int64_t>(size)) return {};
    auto cursorOver = [](const std::string& bytes) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
        return Cursor{b, b + bytes.size()};
    };
    Cursor c = cursorOver(header);
    std::uint8_t id = c.byte();
    std::string plain;
    if (id == 0x17) {  // an encoded header: the streams that hold it, then the header itself
        Streams packed;
        if (!readStreams(c, packed) || !unpackHeader(source, packed, plain)) return {};
        c = cursorOver(plain);
        id = c.byte();
    }
    if (id != 0x01) return {};
    // The main streams come first unless archive properties or additional streams (both rare,
    // and not followed here) precede them.
    Streams main;
    if (c.byte() != 0x04 || !readStreams(c, main)) return {};
    for (const Folder& f : main.folders)
        for (const Coder& coder : f.coders) {
            std::uint64_t memory = 0;
            const unsigned char* props = reinterpret_cast<const unsigned char*>(coder.props.data());
            if ((coder.id == std::string("\x03\x01\x01", 3) || coder.id == std::string("\x03\x04\x01", 3)) && coder.props.size() >= 5)
                memory = static_cast<std::uint64_t>(props[1]) | (static_cast<std::uint64_t>(props[2]) << 8) |
                         (static_cast<std::uint64_t>(props[3]) << 16) | (static_cast<std::uint64_t>(props[4]) << 24);
            else if (coder.id == std::string("\x21", 1) && coder.props.size() >= 1 && props[0] <= 40)
                memory = props[0] == 40 ? 0xFFFFFFFFu : static_cast<std::uint64_t>(2 | (props[0] & 1)) << (props[0] / 2 + 11);
            const std::uint64_t filled = std::min(memory, f.unpacked);
            if (filled > kMemoryBudget)
                return "its dictionary of " + sizeText(memory) + " would hold " + sizeText(filled) +
                       " in memory while it is decoded, beyond the " + sizeText(kMemoryBudget) + " packs are read with";
        }
    return {};
}

}  // namespace ansilink::packs::detail
