#include "app/sitelist/keyed_archive.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace keyed_archive {

Value Value::string(std::string text) {
    Value v;
    v.type_ = Type::String;
    v.text_ = std::make_shared<const std::string>(std::move(text));
    return v;
}

Value Value::integer(int64_t number) {
    Value v;
    v.type_ = Type::Integer;
    v.integer_ = number;
    return v;
}

Value Value::real(double number) {
    Value v;
    v.type_ = Type::Real;
    v.real_ = number;
    return v;
}

Value Value::boolean(bool flag) {
    Value v;
    v.type_ = Type::Boolean;
    v.boolean_ = flag;
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v;
    v.type_ = Type::Array;
    v.array_ = std::make_shared<const std::vector<Value>>(std::move(items));
    return v;
}

Value Value::object(Object object) {
    Value v;
    v.type_ = Type::Object;
    v.object_ = std::make_shared<const Object>(std::move(object));
    return v;
}

Value Value::other() {
    Value v;
    v.type_ = Type::Other;
    return v;
}

std::optional<int64_t> Value::as_integer() const {
    if (type_ == Type::Integer) return integer_;
    return std::nullopt;
}

std::optional<double> Value::as_real() const {
    if (type_ == Type::Real) return real_;
    if (type_ == Type::Integer) return static_cast<double>(integer_);
    return std::nullopt;
}

std::optional<bool> Value::as_boolean() const {
    if (type_ == Type::Boolean) return boolean_;
    return std::nullopt;
}

const std::vector<Value>* Value::as_array() const {
    return type_ == Type::Array ? array_.get() : nullptr;
}

const Object* Value::as_object() const {
    return type_ == Type::Object ? object_.get() : nullptr;
}

const Value* Object::find(std::string_view key) const {
    for (const auto& [name, value] : fields)
        if (name == key) return &value;
    return nullptr;
}

void Object::set(std::string key, Value value) {
    for (auto& [name, existing] : fields) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    fields.emplace_back(std::move(key), std::move(value));
}

namespace {

// Nesting bound of the reader's recursion; our archives nest three levels deep.
constexpr size_t kMaxDepth = 64;
constexpr char kArchiverName[] = "NSKeyedArchiver";
constexpr uint64_t kArchiverVersion = 100000;

struct PlistOwner {
    plist_t node = nullptr;
    ~PlistOwner() {
        if (node) plist_free(node);
    }
};

std::string string_of(plist_t node) {
    uint64_t length = 0;
    const char* raw = plist_get_string_ptr(node, &length);
    return raw ? std::string(raw, static_cast<size_t>(length)) : std::string();
}

uint64_t big_endian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The property-list library parses nested containers by recursion and copies an object
// for every reference to it: nesting and the expanded size are bounded before it sees
// the bytes (after the offsets were checked). Our archives nest four objects deep.
constexpr size_t kMaxPlistDepth = kMaxDepth;
constexpr uint64_t kMaxExpanded = uint64_t{64} << 20;
constexpr uint64_t kNodeCost = 16;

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

// ---------------------------------------------------------------- XML property lists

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

bool is_binary_plist(const uint8_t* data, size_t size) {
    return size >= 6 && std::memcmp(data, "bplist", 6) == 0;
}

bool is_type(plist_t node, plist_type type) {
    return node && plist_get_node_type(node) == type;
}

// A reference of the archive: a UID, or in the XML encoding the dictionary
// {"CF$UID": <integer>} that stands for one. `uid` may be null.
bool uid_of(plist_t node, bool xml, uint64_t* uid) {
    uint64_t value = 0;
    if (is_type(node, PLIST_UID)) {
        plist_get_uid_val(node, &value);
    } else if (xml && is_type(node, PLIST_DICT) && plist_dict_get_size(node) == 1 &&
               is_type(plist_dict_get_item(node, "CF$UID"), PLIST_UINT)) {
        plist_get_uint_val(plist_dict_get_item(node, "CF$UID"), &value);
    } else {
        return false;
    }
    if (uid) *uid = value;
    return true;
}

bool is_array_class(const std::string& name) {
    return name == "NSArray" || name == "NSMutableArray";
}

bool is_string_class(const std::string& name) {
    return name == "NSString" || name == "NSMutableString";
}

// The items of an array in order. The list library finds the n-th item by walking its
// list, so taking a long array item by index would cost quadratic time.
std::vector<plist_t> items_of(plist_t array) {
    std::vector<plist_t> out;
    out.reserve(plist_array_get_size(array));
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item) break;
        out.push_back(item);
    }
    free(it);
    return out;
}

class Reader {
  public:
    Reader(plist_t objects, bool xml)
        : objects_(items_of(objects)),
          xml_(xml),
          count_(static_cast<uint32_t>(objects_.size())),
          cache_(count_),
          on_stack_(count_, false) {}

    bool resolve(uint64_t uid, size_t depth, Value* out) {
        if (uid >= count_) return fail("reference outside $objects");
        if (uid == 0) {
            *out = Value();
            return true;
        }
        const auto index = static_cast<uint32_t>(uid);
        if (cache_[index]) {
            *out = *cache_[index];
            return true;
        }
        if (on_stack_[index]) return fail("reference cycle");
        if (depth > kMaxDepth) return fail("nesting too deep");
        on_stack_[index] = true;
        const bool ok = decode_object(objects_[index], depth, out);
        on_stack_[index] = false;
        if (ok) cache_[index] = *out;
        return ok;
    }

    // A value stored under a key: a reference or an inline scalar.
    bool decode_field(plist_t node, size_t depth, Value* out) {
        if (uint64_t uid = 0; uid_of(node, xml_, &uid)) return resolve(uid, depth + 1, out);
        switch (plist_get_node_type(node)) {
            case PLIST_ARRAY: {
                if (depth > kMaxDepth) return fail("nesting too deep");
                std::vector<Value> items;
                for (plist_t element : items_of(node)) {
                    Value item;
                    if (!decode_field(element, depth + 1, &item)) return false;
                    items.push_back(std::move(item));
                }
                *out = Value::array(std::move(items));
                return true;
            }
            default:
                *out = scalar(node);
                return true;
        }
    }

    const std::string& error() const { return error_; }

  private:
    bool fail(const char* why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    static Value scalar(plist_t node) {
        switch (plist_get_node_type(node)) {
            case PLIST_STRING:
                return Value::string(string_of(node));
            case PLIST_UINT: {
                uint64_t n = 0;
                plist_get_uint_val(node, &n);
                // Binary plists store signed 64-bit integers; the bits come back unsigned.
                return Value::integer(static_cast<int64_t>(n));
            }
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(node, &d);
                return Value::real(d);
            }
            case PLIST_BOOLEAN: {
                uint8_t b = 0;
                plist_get_bool_val(node, &b);
                return Value::boolean(b != 0);
            }
            default:
                return Value::other();
        }
    }

    bool class_of(plist_t object, std::string* name, std::vector<std::string>* chain) {
        uint64_t uid = 0;
        if (!uid_of(plist_dict_get_item(object, "$class"), xml_, &uid))
            return fail("object without $class reference");
        if (uid >= count_) return fail("reference outside $objects");
        plist_t cls = objects_[static_cast<size_t>(uid)];
        if (!is_type(cls, PLIST_DICT)) return fail("class reference is not a class");
        plist_t class_name = plist_dict_get_item(cls, "$classname");
        if (!is_type(class_name, PLIST_STRING)) return fail("class without $classname");
        *name = string_of(class_name);
        plist_t classes = plist_dict_get_item(cls, "$classes");
        if (is_type(classes, PLIST_ARRAY)) {
            for (plist_t c : items_of(classes))
                if (is_type(c, PLIST_STRING)) chain->push_back(string_of(c));
        }
        return true;
    }

    bool decode_object(plist_t node, size_t depth, Value* out) {
        if (!is_type(node, PLIST_DICT)) {
            *out = scalar(node);
            return true;
        }
        Object object;
        if (!class_of(node, &object.class_name, &object.classes)) return false;
        if (is_array_class(object.class_name)) {
            plist_t items = plist_dict_get_item(node, "NS.objects");
            if (!is_type(items, PLIST_ARRAY)) return fail("array without NS.objects");
            std::vector<Value> values;
            for (plist_t ref : items_of(items)) {
                uint64_t uid = 0;
                if (!uid_of(ref, xml_, &uid)) return fail("array element is not a reference");
                Value item;
                if (!resolve(uid, depth + 1, &item)) return false;
                values.push_back(std::move(item));
            }
            *out = Value::array(std::move(values));
            return true;
        }
        if (is_string_class(object.class_name)) {
            plist_t text = plist_dict_get_item(node, "NS.string");
            if (!is_type(text, PLIST_STRING)) return fail("string object without NS.string");
            *out = Value::string(string_of(text));
            return true;
        }
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            std::string name = key ? key : "";
            free(key);
            if (name == "$class") continue;
            Value value;
            if (!decode_field(item, depth, &value)) {
                ok = false;
                break;
            }
            object.fields.emplace_back(std::move(name), std::move(value));
        }
        free(it);
        if (ok) *out = Value::object(std::move(object));
        return ok;
    }

    std::vector<plist_t> objects_;
    bool xml_;
    uint32_t count_;
    std::vector<std::optional<Value>> cache_;
    std::vector<bool> on_stack_;
    std::string error_;
};

class Writer {
  public:
    Writer() : objects_(plist_new_array()) {
        plist_array_append_item(objects_, plist_new_string("$null"));
    }

    plist_t take_objects() { return objects_; }

    uint64_t reference(const Value& value) {
        switch (value.type()) {
            case Value::Type::Null:
            case Value::Type::Other:
                return 0;
            case Value::Type::String:
                return add(plist_new_string(value.as_string()->c_str()));
            case Value::Type::Integer:
            case Value::Type::Real:
            case Value::Type::Boolean:
                return add(inline_scalar(value));
            case Value::Type::Array: {
                plist_t dict = plist_new_dict();
                const uint64_t uid = add(dict);
                plist_t items = plist_new_array();
                for (const Value& item : *value.as_array())
                    plist_array_append_item(items, plist_new_uid(reference(item)));
                plist_dict_set_item(dict, "NS.objects", items);
                plist_dict_set_item(
                    dict, "$class",
                    plist_new_uid(class_reference("NSArray", {"NSArray", "NSObject"})));
                return uid;
            }
            case Value::Type::Object: {
                const Object& object = *value.as_object();
                plist_t dict = plist_new_dict();
                const uint64_t uid = add(dict);
                for (const auto& [key, field] : object.fields) {
                    const bool inline_value = field.type() == Value::Type::Integer ||
                                              field.type() == Value::Type::Real ||
                                              field.type() == Value::Type::Boolean;
                    plist_dict_set_item(
                        dict, key.c_str(),
                        inline_value ? inline_scalar(field) : plist_new_uid(reference(field)));
                }
                std::vector<std::string> chain = object.classes;
                if (chain.empty()) chain = {object.class_name, "NSObject"};
                plist_dict_set_item(dict, "$class",
                                    plist_new_uid(class_reference(object.class_name, chain)));
                return uid;
            }
        }
        return 0;
    }

  private:
    static plist_t inline_scalar(const Value& value) {
        switch (value.type()) {
            case Value::Type::Integer:
                return plist_new_uint(static_cast<uint64_t>(*value.as_integer()));
            case Value::Type::Real:
                return plist_new_real(*value.as_real());
            default:
                return plist_new_bool(value.as_boolean().value_or(false));
        }
    }

    uint64_t add(plist_t node) {
        plist_array_append_item(objects_, node);
        return plist_array_get_size(objects_) - 1;
    }

    uint64_t class_reference(const std::string& name, const std::vector<std::string>& chain) {
        auto found = classes_.find(name);
        if (found != classes_.end()) return found->second;
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "$classname", plist_new_string(name.c_str()));
        plist_t list = plist_new_array();
        for (const std::string& c : chain)
            plist_array_append_item(list, plist_new_string(c.c_str()));
        plist_dict_set_item(dict, "$classes", list);
        const uint64_t uid = add(dict);
        classes_.emplace(name, uid);
        return uid;
    }

    plist_t objects_;
    std::map<std::string, uint64_t> classes_;
};

}  // namespace

std::optional<Value> decode(const uint8_t* data, size_t size, std::string* error) {
    auto failed = [error](const std::string& why) -> std::optional<Value> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!data || size == 0) return failed("empty archive");
    if (size > std::numeric_limits<uint32_t>::max()) return failed("archive too large");
    PlistOwner root;
    const bool xml = !is_binary_plist(data, size);
    if (xml) {
        if (!XmlPlistScan(data, size).sound())
            return failed("not a sound XML property list, or nested too deep or too large");
        plist_from_xml(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                       &root.node);
    } else {
        if (!strings_without_nul(data, size)) return failed("not a sound binary property list");
        if (!bounded_graph(data, size))
            return failed("property list nested too deep, too large or with a cycle");
        plist_from_bin(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                       &root.node);
    }
    if (!is_type(root.node, PLIST_DICT)) return failed("not a property list dictionary");
    plist_t archiver = plist_dict_get_item(root.node, "$archiver");
    if (archiver && !is_type(archiver, PLIST_STRING)) return failed("$archiver is not a text");
    plist_t objects = plist_dict_get_item(root.node, "$objects");
    if (!is_type(objects, PLIST_ARRAY)) return failed("no $objects list");
    plist_t top = plist_dict_get_item(root.node, "$top");
    if (!is_type(top, PLIST_DICT)) return failed("no $top dictionary");
    plist_t root_ref = plist_dict_get_item(top, "root");
    if (!uid_of(root_ref, xml, nullptr)) return failed("no root reference");
    Reader reader(objects, xml);
    Value value;
    if (!reader.decode_field(root_ref, 0, &value)) return failed(reader.error());
    return value;
}

std::vector<uint8_t> encode(const Value& root) {
    Writer writer;
    const uint64_t root_uid = writer.reference(root);
    PlistOwner archive;
    archive.node = plist_new_dict();
    plist_dict_set_item(archive.node, "$archiver", plist_new_string(kArchiverName));
    plist_dict_set_item(archive.node, "$version", plist_new_uint(kArchiverVersion));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root_uid));
    plist_dict_set_item(archive.node, "$top", top);
    plist_dict_set_item(archive.node, "$objects", writer.take_objects());
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive.node, &bytes, &length);
    std::vector<uint8_t> out(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace keyed_archive
