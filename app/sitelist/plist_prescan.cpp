#include "app/sitelist/plist_prescan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace keyed_archive::prescan {

namespace {

// The tree the list library would build stays under this many bytes.
constexpr uint64_t kMaxExpanded = uint64_t{64} << 20;
constexpr uint64_t kNodeCost = 16;

uint64_t big_endian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Length of the object at `at` (marker low nibble, or the integer after it when 0xf);
// `start` becomes the first byte after the length. False when it runs past `end`.
bool object_length(const uint8_t* data, uint64_t at, uint64_t end, uint64_t* length,
                   uint64_t* start) {
    *length = data[at] & 0x0f;
    *start = at + 1;
    if (*length != 0x0f) return true;
    if (*start >= end || (data[*start] >> 4) != 0x1) return false;
    const size_t n = size_t{1} << (data[*start] & 0x0f);
    if (n > 8 || *start + 1 + n > end) return false;
    *length = big_endian(data + *start + 1, n);
    *start += 1 + n;
    return true;
}

}  // namespace

// Walks the object graph from the top object without recursion: every reference in
// range, no cycle, paths of at most kMaxPlistDepth objects, and the tree the library
// would build (each reference a copy) under kMaxExpanded bytes.
bool bounded_graph(const uint8_t* data, size_t size) {
    constexpr size_t kTrailer = 32;
    const uint8_t* trailer = data + size - kTrailer;
    const size_t offset_size = trailer[6], ref_size = trailer[7];
    const uint64_t count = big_endian(trailer + 8, 8);
    const uint64_t top = big_endian(trailer + 16, 8);
    const uint64_t table = big_endian(trailer + 24, 8);
    if (ref_size < 1 || ref_size > 8 || top >= count) return false;
    auto offset_of = [&](uint64_t i) {
        return big_endian(data + table + i * offset_size, offset_size);
    };
    // Per object: 0 not seen, 1 on the walk, 2 done (height and weight known).
    std::vector<uint8_t> state(count, 0);
    std::vector<uint32_t> height(count, 0);
    std::vector<uint64_t> weight(count, 0);
    struct Frame {
        uint64_t index, refs_at, refs_left;
        uint32_t height;
        uint64_t weight;
    };
    std::vector<Frame> walk;
    auto enter = [&](uint64_t index) {
        const uint64_t at = offset_of(index);
        const int kind = data[at] >> 4;
        uint64_t length = 0, start = 0;
        if (!object_length(data, at, table, &length, &start)) return false;
        Frame frame{index, start, 0, 1, kNodeCost};
        if (kind == 0xa || kind == 0xc || kind == 0xd) {
            frame.refs_left = kind == 0xd ? 2 * length : length;
            if (length > table || frame.refs_left > (table - start) / ref_size) return false;
        } else if (kind == 0x4 || kind == 0x5) {
            frame.weight += length;
        } else if (kind == 0x6) {
            frame.weight += 2 * length;
        }
        state[index] = 1;
        walk.push_back(frame);
        return walk.size() <= kMaxPlistDepth;
    };
    if (!enter(top)) return false;
    while (!walk.empty()) {
        Frame& frame = walk.back();
        if (frame.refs_left == 0) {
            const Frame done = frame;
            walk.pop_back();
            state[done.index] = 2;
            height[done.index] = done.height;
            weight[done.index] = done.weight;
            if (walk.empty()) break;
            Frame& parent = walk.back();
            parent.height = std::max<uint32_t>(parent.height, done.height + 1);
            parent.weight += done.weight;
            if (parent.weight > kMaxExpanded) return false;
            continue;
        }
        const uint64_t child = big_endian(data + frame.refs_at, ref_size);
        frame.refs_at += ref_size;
        --frame.refs_left;
        if (child >= count || state[child] == 1) return false;
        if (state[child] == 2) {
            frame.height = std::max<uint32_t>(frame.height, height[child] + 1);
            frame.weight += weight[child];
            if (walk.size() + height[child] > kMaxPlistDepth || frame.weight > kMaxExpanded)
                return false;
            continue;
        }
        if (!enter(child)) return false;
    }
    return true;
}

// The property-list library aborts on a dictionary key holding a NUL character and
// passes on ASCII strings with 8-bit bytes and UTF-16 strings with lone surrogates,
// which it then cannot write back: such archives are turned away before it sees them.
// Every offset is checked here too; anything that does not add up is damage.
bool strings_without_nul(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 8;    // "bplist00"
    constexpr size_t kTrailer = 32;  // sizes, object count, top object, offset table
    if (size < kHeader + kTrailer || std::memcmp(data, "bplist0", 7) != 0) return false;
    const uint8_t* trailer = data + size - kTrailer;
    const size_t offset_size = trailer[6];
    const uint64_t count = big_endian(trailer + 8, 8);
    const uint64_t table = big_endian(trailer + 24, 8);
    const size_t body_end = size - kTrailer;
    if (offset_size < 1 || offset_size > 8 || table < kHeader || table > body_end ||
        count > (body_end - table) / offset_size)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = big_endian(data + table + i * offset_size, offset_size);
        if (at < kHeader || at >= table) return false;
        const uint8_t marker = data[at];
        const int kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) continue;
        uint64_t length = 0, start = 0;
        if (!object_length(data, at, table, &length, &start)) return false;
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        if (length > (table - start) / unit) return false;
        bool surrogate_open = false;
        for (uint64_t k = 0; k < length; ++k) {
            const uint8_t* c = data + start + k * unit;
            if (unit == 1) {
                // ASCII strings are 7-bit; anything else would be written back broken.
                if (c[0] == 0 || c[0] >= 0x80) return false;
                continue;
            }
            const unsigned u = (unsigned{c[0]} << 8) | c[1];
            const bool high = u >= 0xd800 && u <= 0xdbff, low = u >= 0xdc00 && u <= 0xdfff;
            if (u == 0 || (low && !surrogate_open) || (surrogate_open && !low)) return false;
            surrogate_open = high;
        }
        if (surrogate_open) return false;
    }
    return true;
}

namespace {

// The XML encoding of the same archive. The list library parses it with no bound of its
// own, so a strict scan goes first with the binary scan's bounds: elements nest at most
// kMaxPlistDepth deep, the tree it builds (kNodeCost per element and its text) stays
// under kMaxExpanded, and no key or text holds a NUL, a surrogate code point, a code
// point past U+10FFFF or broken UTF-8. XML has no shared objects, so there is no copy
// per reference to bound; the references of the archive (CF$UID) are checked by the
// reader as the binary ones are. Only what a property list needs is taken: no CDATA, no
// entities but the five predefined ones and character references, no DTD subset.
class XmlPlistScan {
  public:
    XmlPlistScan(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool sound() {
        static const uint8_t kBom[] = {0xef, 0xbb, 0xbf};
        if (left() >= 3 && std::memcmp(p_, kBom, 3) == 0) p_ += 3;
        if (!prolog()) return false;
        if (!starts("<plist") || !(is_space(at(6)) || at(6) == '>' || at(6) == '/')) return false;
        p_ += 6;
        bool empty = false;
        if (!tag_end(&empty)) return false;
        if (!empty && !content("plist")) return false;
        return misc() && p_ == end_;
    }

  private:
    enum class Kind { Container, Leaf, Flag };

    static bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    uint8_t at(size_t i) const { return i < left() ? p_[i] : 0; }
    bool starts(const char* text) const {
        const size_t n = std::strlen(text);
        return left() >= n && std::memcmp(p_, text, n) == 0;
    }
    void skip_space() {
        while (p_ < end_ && is_space(*p_)) ++p_;
    }
    // Moves past `close`; false when it never comes.
    bool skip_past(const char* close) {
        const size_t n = std::strlen(close);
        for (; left() >= n; ++p_) {
            if (*p_ == 0) return false;
            if (std::memcmp(p_, close, n) == 0) {
                p_ += n;
                return true;
            }
        }
        return false;
    }
    // Comments and white space, between elements and around the root.
    bool misc() {
        for (;;) {
            skip_space();
            if (!starts("<!--")) return true;
            if (!skip_past("-->")) return false;
        }
    }
    bool prolog() {
        for (;;) {
            if (!misc()) return false;
            if (starts("<?")) {
                if (!skip_past("?>")) return false;
            } else if (starts("<!DOCTYPE")) {
                // An internal subset could define entities: none is taken.
                for (; p_ < end_ && *p_ != '>'; ++p_)
                    if (*p_ == '[' || *p_ == 0) return false;
                if (p_ == end_) return false;
                ++p_;
            } else {
                return true;
            }
        }
    }
    // The rest of a start tag from its name on: attributes, then ">" or "/>".
    bool tag_end(bool* empty) {
        char quote = 0;
        for (; p_ < end_; ++p_) {
            const uint8_t c = *p_;
            if (c == 0 || (c == '<' && !quote)) return false;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = static_cast<char>(c);
            } else if (c == '>') {
                *empty = p_[-1] == '/';
                ++p_;
                return true;
            }
        }
        return false;
    }
    static bool kind_of(const std::string& name, Kind* kind) {
        if (name == "dict" || name == "array") {
            *kind = Kind::Container;
        } else if (name == "key" || name == "string" || name == "integer" || name == "real" ||
                   name == "data" || name == "date") {
            *kind = Kind::Leaf;
        } else if (name == "true" || name == "false") {
            *kind = Kind::Flag;
        } else {
            return false;
        }
        return true;
    }
    // One element from its "<", with everything in it.
    bool element() {
        const uint8_t* name_start = ++p_;
        while (p_ < end_ && std::isalpha(*p_)) ++p_;
        const std::string name(name_start, p_);
        Kind kind;
        if (!kind_of(name, &kind)) return false;
        if (++depth_ > kMaxPlistDepth) return false;
        if (!add_weight(kNodeCost)) return false;
        bool empty = false;
        if (p_ == end_ || !(is_space(*p_) || *p_ == '>' || *p_ == '/') || !tag_end(&empty))
            return false;
        bool ok = true;
        if (!empty) ok = kind == Kind::Leaf ? text(name) : kind == Kind::Container && content(name);
        --depth_;
        return ok;
    }
    // The elements of a container, up to its end tag.
    bool content(const std::string& name) {
        for (;;) {
            if (!misc()) return false;
            if (starts("</")) return end_tag(name);
            if (!starts("<") || starts("<!") || starts("<?")) return false;
            if (!element()) return false;
        }
    }
    bool end_tag(const std::string& name) {
        p_ += 2;
        if (left() < name.size() || std::memcmp(p_, name.data(), name.size()) != 0) return false;
        p_ += name.size();
        skip_space();
        if (p_ == end_ || *p_ != '>') return false;
        ++p_;
        return true;
    }
    // A leaf's text up to its end tag: UTF-8 without NUL or surrogates, entities checked.
    bool text(const std::string& name) {
        const uint8_t* start = p_;
        while (p_ < end_ && *p_ != '<') {
            if (*p_ == '&') {
                if (!entity()) return false;
            } else if (!utf8_character()) {
                return false;
            }
        }
        if (!add_weight(static_cast<uint64_t>(p_ - start))) return false;
        return starts("</") && end_tag(name);
    }
    bool entity() {
        static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
        for (const char* named : kNamed) {
            if (starts(named)) {
                p_ += std::strlen(named);
                return true;
            }
        }
        if (!starts("&#")) return false;
        p_ += 2;
        const bool hex = p_ < end_ && *p_ == 'x';
        if (hex) ++p_;
        uint32_t code = 0;
        size_t digits = 0;
        for (; p_ < end_ && *p_ != ';'; ++p_, ++digits) {
            const int d = hex ? hex_digit(*p_) : (std::isdigit(*p_) ? *p_ - '0' : -1);
            if (d < 0 || digits >= 8) return false;
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        if (p_ == end_ || digits == 0) return false;
        ++p_;
        return code_point_allowed(code);
    }
    static int hex_digit(uint8_t c) {
        if (std::isdigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static bool code_point_allowed(uint32_t code) {
        return code != 0 && !(code >= 0xd800 && code <= 0xdfff) && code <= 0x10ffff;
    }
    // One character in UTF-8, shortest form only.
    bool utf8_character() {
        const uint8_t c = *p_;
        if (c < 0x80) {
            ++p_;
            return c != 0;
        }
        size_t n = 0;
        uint32_t code = 0, least = 0;
        if ((c & 0xe0) == 0xc0) {
            n = 1, code = c & 0x1f, least = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2, code = c & 0x0f, least = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (left() < n + 1) return false;
        for (size_t i = 1; i <= n; ++i) {
            if ((p_[i] & 0xc0) != 0x80) return false;
            code = (code << 6) | (p_[i] & 0x3f);
        }
        p_ += n + 1;
        return code >= least && code_point_allowed(code);
    }
    bool add_weight(uint64_t amount) {
        weight_ += amount;
        return weight_ <= kMaxExpanded;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    size_t depth_ = 0;
    uint64_t weight_ = 0;
};

}  // namespace

bool xml_sound(const uint8_t* data, size_t size) {
    return XmlPlistScan(data, size).sound();
}

bool is_binary(const uint8_t* data, size_t size) {
    return size >= 6 && std::memcmp(data, "bplist", 6) == 0;
}
}  // namespace keyed_archive::prescan
