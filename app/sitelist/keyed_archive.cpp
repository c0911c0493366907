/*
 * Converts between keyed-archive bytes and Value trees, with libplist handling the property list
 * encodings. decode() scans the bytes first, parses them, checks the outer layout and lets Reader
 * follow references from the root. encode() goes the other way: Writer flattens the tree into the
 * $objects list, and the outer dictionary is wrapped around it. Reader borrows nodes from the
 * parsed tree and copies what it needs, so the returned Value does not depend on that tree.
 */
#include "app/sitelist/keyed_archive.h"

#include <plist/plist.h>

#include <limits>
#include <map>

#include "app/sitelist/plist_prescan.h"

namespace keyed_archive {

Value Value::string(std::string text) {
    Value v;
    v.type_ = Type::String;
    // The payload is immutable and shared, so copying a Value copies a pointer and not the text;
    // arrays and objects work the same way.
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
    // Integers beyond 2^53 in magnitude may be rounded, because a double cannot hold all of them
    // exactly.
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

// Linear search that returns the first match. The pointer goes into the fields vector, so adding a
// field may invalidate it.
const Value* Object::find(std::string_view key) const {
    for (const auto& [name, value] : fields)
        if (name == key) return &value;
    return nullptr;
}

void Object::set(std::string key, Value value) {
    for (auto& [name, existing] : fields) {
        if (name == key) {
            // Replacing in place keeps the field's position, and with it the order in which the
            // fields are written.
            existing = std::move(value);
            return;
        }
    }
    fields.emplace_back(std::move(key), std::move(value));
}

namespace {

// Nesting bound of the reader's recursion; our archives nest three levels deep.
constexpr size_t kMaxDepth = prescan::kMaxPlistDepth;
constexpr char kArchiverName[] = "NSKeyedArchiver";
constexpr uint64_t kArchiverVersion = 100000;

// Frees a whole property list tree at scope exit. Nodes fetched from the tree belong to it and
// must neither be freed separately nor used after this owner is gone.
struct PlistOwner {
    plist_t node = nullptr;
    ~PlistOwner() {
        if (node) plist_free(node);
    }
};

std::string string_of(plist_t node) {
    uint64_t length = 0;
    const char* raw = plist_get_string_ptr(node, &length);
    // The pointer belongs to the node, so the text is copied, by length; a null pointer gives an
    // empty string.
    return raw ? std::string(raw, static_cast<size_t>(length)) : std::string();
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
    // The library allocates the iterator and leaves it to the caller to free.
    free(it);
    return out;
}

// Turns entries of $objects into Values, depth first. resolve() handles a reference,
// decode_object() the entry behind it, and decode_field() sends nested references back to
// resolve(). The first failure makes every level return false, so a partly read tree never leaves
// the class through decode().
class Reader {
  public:
    Reader(plist_t objects, bool xml)
        : objects_(items_of(objects)),
          xml_(xml),
          count_(static_cast<uint32_t>(objects_.size())),
          cache_(count_),
          on_stack_(count_, false) {}

    bool resolve(uint64_t uid, size_t depth, Value* out) {
        // Checked on the full 64-bit number, before the narrowing below; otherwise a huge UID
        // could wrap round to a valid index.
        if (uid >= count_) return fail("reference outside $objects");
        // UID 0 is the archive's null by convention, so slot 0 is not looked at.
        if (uid == 0) {
            *out = Value();
            return true;
        }
        const auto index = static_cast<uint32_t>(uid);
        // An entry named many times is decoded once. Without this, 30 arrays that each name the
        // next one twice would take about 2^30 visits.
        if (cache_[index]) {
            *out = *cache_[index];
            return true;
        }
        // The flag is set while an entry's contents are being decoded. If entry 3 holds a
        // reference to 5 and 5 refers back to 3, the second visit to 3 finds its flag still set
        // and fails.
        if (on_stack_[index]) return fail("reference cycle");
        if (depth > kMaxDepth) return fail("nesting too deep");
        on_stack_[index] = true;
        const bool ok = decode_object(objects_[index], depth, out);
        on_stack_[index] = false;
        // Stored only when complete, so a later reference cannot pick up a half-decoded entry.
        if (ok) cache_[index] = *out;
        return ok;
    }

    // A value stored under a key: a reference or an inline scalar.
    bool decode_field(plist_t node, size_t depth, Value* out) {
        // Following a reference adds one level: the root starts in decode() at depth 0 and is
        // resolved at 1, and an object it refers to is resolved at 2.
        if (uint64_t uid = 0; uid_of(node, xml_, &uid)) return resolve(uid, depth + 1, out);
        switch (plist_get_node_type(node)) {
            case PLIST_ARRAY: {
                // Inline arrays recurse without passing through resolve(), so they need their own
                // depth check.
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
            // An inline dictionary that is not a reference also ends here and becomes Other; its
            // contents are dropped without an error.
            default:
                *out = scalar(node);
                return true;
        }
    }

    const std::string& error() const { return error_; }

  private:
    bool fail(const char* why) {
        // Keeps the first reason, which is the one closest to the cause.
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

    // Reads the class dictionary straight from objects_ and not through resolve(): a class
    // dictionary is no encoded object, and decode_object() would reject it for having no $class of
    // its own.
    bool class_of(plist_t object, std::string* name, std::vector<std::string>* chain) {
        uint64_t uid = 0;
        if (!uid_of(plist_dict_get_item(object, "$class"), xml_, &uid))
            return fail("object without $class reference");
        // This lookup bypasses resolve(), so the range has to be checked again before indexing.
        if (uid >= count_) return fail("reference outside $objects");
        plist_t cls = objects_[static_cast<size_t>(uid)];
        if (!is_type(cls, PLIST_DICT)) return fail("class reference is not a class");
        plist_t class_name = plist_dict_get_item(cls, "$classname");
        if (!is_type(class_name, PLIST_STRING)) return fail("class without $classname");
        *name = string_of(class_name);
        plist_t classes = plist_dict_get_item(cls, "$classes");
        // The chain is optional. When it is missing it stays empty, and Writer later falls back to
        // the class name followed by NSObject.
        if (is_type(classes, PLIST_ARRAY)) {
            for (plist_t c : items_of(classes))
                if (is_type(c, PLIST_STRING)) chain->push_back(string_of(c));
        }
        return true;
    }

    bool decode_object(plist_t node, size_t depth, Value* out) {
        // Strings and numbers sit in $objects as bare nodes; only dictionaries describe objects
        // with a class. A bare array in this place becomes Other.
        if (!is_type(node, PLIST_DICT)) {
            *out = scalar(node);
            return true;
        }
        Object object;
        if (!class_of(node, &object.class_name, &object.classes)) return false;
        // Arrays and strings are recognised by their own class name, not by the chain, so a
        // subclass with another name is read as a plain object with fields.
        if (is_array_class(object.class_name)) {
            plist_t items = plist_dict_get_item(node, "NS.objects");
            if (!is_type(items, PLIST_ARRAY)) return fail("array without NS.objects");
            std::vector<Value> values;
            for (plist_t ref : items_of(items)) {
                uint64_t uid = 0;
                // Stricter than the inline arrays in decode_field(): here a scalar element is an
                // error.
                if (!uid_of(ref, xml_, &uid)) return fail("array element is not a reference");
                Value item;
                // An element that is the null reference stays in the array as a null Value, so
                // positions are kept.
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
            // The library allocates a fresh key for each step. It is copied and freed before the
            // branches below, so that no way out of the loop leaks it.
            free(key);
            // Already read by class_of(). Decoding it as a field would resolve the class
            // dictionary as an object and fail.
            if (name == "$class") continue;
            Value value;
            if (!decode_field(item, depth, &value)) {
                ok = false;
                // Leaves the loop instead of returning, so that the iterator is freed on failure
                // too.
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
    // Must stay declared after objects_ and before cache_ and on_stack_: members are initialised
    // in declaration order, and each of these sizes depends on the one before.
    uint32_t count_;
    std::vector<std::optional<Value>> cache_;
    std::vector<bool> on_stack_;
    std::string error_;
};

// Flattens a Value tree into the $objects list, where a node's UID is its index. For an object
// with one text field, $null is 0, the object 1, the text 2 and the class dictionary 3. Equal
// texts are not merged; each use gets an entry of its own.
class Writer {
  public:
    Writer() : objects_(plist_new_array()) {
        // Takes slot 0, so real entries start at 1 and reference() can return 0 for null.
        plist_array_append_item(objects_, plist_new_string("$null"));
    }

    // Hands the list over to the caller, who has to attach it to a tree that frees it.
    plist_t take_objects() { return objects_; }

    uint64_t reference(const Value& value) {
        switch (value.type()) {
            case Value::Type::Null:
            case Value::Type::Other:
                // Other has no content to write, so it goes out as null and does not survive a
                // round trip.
                return 0;
            case Value::Type::String:
                return add(plist_new_string(value.as_string()->c_str()));
            case Value::Type::Integer:
            case Value::Type::Real:
            case Value::Type::Boolean:
                // Scalars get an entry of their own only here, as array elements or as the root;
                // in object fields they are stored inline.
                return add(inline_scalar(value));
            case Value::Type::Array: {
                plist_t dict = plist_new_dict();
                // The dictionary is added while still empty, which fixes its UID before its
                // contents get theirs. The list holds the node by pointer, so filling it
                // afterwards still works.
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
                // Applies to objects built in code without a chain; objects that were read with
                // one keep it.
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
                // The cast keeps the bits, so -1 goes to the library as 2^64 - 1; scalar() applies
                // the opposite cast when reading.
                return plist_new_uint(static_cast<uint64_t>(*value.as_integer()));
            case Value::Type::Real:
                return plist_new_real(*value.as_real());
            default:
                return plist_new_bool(value.as_boolean().value_or(false));
        }
    }

    uint64_t add(plist_t node) {
        plist_array_append_item(objects_, node);
        // The node was just appended, so its index is the new size less one. Appending also passes
        // ownership of the node to the list.
        return plist_array_get_size(objects_) - 1;
    }

    uint64_t class_reference(const std::string& name, const std::vector<std::string>& chain) {
        auto found = classes_.find(name);
        // One class dictionary serves all objects of that name, so ten records share a single
        // entry. The chain given with the first of them is the one written.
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
    // The library takes 32-bit lengths; a larger size would be cut short by the casts below.
    if (size > std::numeric_limits<uint32_t>::max()) return failed("archive too large");
    PlistOwner root;
    const bool xml = !prescan::is_binary(data, size);
    // Both branches scan the raw bytes before libplist parses them, so input that fails a scan
    // never reaches the parser. Anything not recognised as binary is treated as XML.
    if (xml) {
        if (!prescan::xml_sound(data, size))
            return failed("not a sound XML property list, or nested too deep or too large");
        plist_from_xml(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                       &root.node);
    } else {
        if (!prescan::strings_without_nul(data, size))
            return failed("not a sound binary property list");
        if (!prescan::bounded_graph(data, size))
            return failed("property list nested too deep, too large or with a cycle");
        plist_from_bin(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                       &root.node);
    }
    // Also catches a failed parse, since is_type() is false for a null node.
    if (!is_type(root.node, PLIST_DICT)) return failed("not a property list dictionary");
    plist_t archiver = plist_dict_get_item(root.node, "$archiver");
    // The entry may be absent, and its text is not compared with anything; only a wrong type is
    // refused.
    if (archiver && !is_type(archiver, PLIST_STRING)) return failed("$archiver is not a text");
    plist_t objects = plist_dict_get_item(root.node, "$objects");
    if (!is_type(objects, PLIST_ARRAY)) return failed("no $objects list");
    plist_t top = plist_dict_get_item(root.node, "$top");
    if (!is_type(top, PLIST_DICT)) return failed("no $top dictionary");
    plist_t root_ref = plist_dict_get_item(top, "root");
    // Only the form is tested here. decode_field() would accept an inline scalar, but the root
    // must be a reference.
    if (!uid_of(root_ref, xml, nullptr)) return failed("no root reference");
    Reader reader(objects, xml);
    Value value;
    if (!reader.decode_field(root_ref, 0, &value)) return failed(reader.error());
    return value;
}

std::vector<uint8_t> encode(const Value& root) {
    Writer writer;
    // Runs first because it fills the object list and yields the UID that $top needs.
    const uint64_t root_uid = writer.reference(root);
    PlistOwner archive;
    archive.node = plist_new_dict();
    plist_dict_set_item(archive.node, "$archiver", plist_new_string(kArchiverName));
    plist_dict_set_item(archive.node, "$version", plist_new_uint(kArchiverVersion));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root_uid));
    plist_dict_set_item(archive.node, "$top", top);
    // From here on the archive dictionary owns the list, and PlistOwner frees everything together.
    plist_dict_set_item(archive.node, "$objects", writer.take_objects());
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive.node, &bytes, &length);
    // Copied before the library's buffer is released. If no bytes were produced, null and zero
    // give an empty vector.
    std::vector<uint8_t> out(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace keyed_archive
