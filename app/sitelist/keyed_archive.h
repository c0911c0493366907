// Keyed archives: property lists in the keyed-archiver layout ($archiver, $version,
// $top, $objects with $null first, UID references, class dictionaries). Used for the
// site list file, the drag data and the font default. Both encodings are read (binary,
// and XML with its {"CF$UID": n} references); only binary is written. The reader is
// strict about structure (every UID in range, no cycles, types as the layout says)
// and lenient about content (both string forms, keys and classes it does not know).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keyed_archive {

struct Object;

class Value {
  public:
    // Other: a plist value the archive layer does not model (data, date, inline dictionary).
    enum class Type { Null, String, Integer, Real, Boolean, Array, Object, Other };

    Value() = default;
    static Value string(std::string text);
    static Value integer(int64_t number);
    static Value real(double number);
    static Value boolean(bool flag);
    static Value array(std::vector<Value> items);
    static Value object(Object object);
    static Value other();

    Type type() const { return type_; }
    bool is_null() const { return type_ == Type::Null; }
    const std::string* as_string() const { return type_ == Type::String ? text_.get() : nullptr; }
    std::optional<int64_t> as_integer() const;
    // Reals, and integers as reals.
    std::optional<double> as_real() const;
    std::optional<bool> as_boolean() const;
    const std::vector<Value>* as_array() const;
    const Object* as_object() const;

  private:
    Type type_ = Type::Null;
    // Shared: a text named by many references is held once.
    std::shared_ptr<const std::string> text_;
    int64_t integer_ = 0;
    double real_ = 0;
    bool boolean_ = false;
    std::shared_ptr<const std::vector<Value>> array_;
    std::shared_ptr<const Object> object_;
};

struct Object {
    std::string class_name;
    // Class chain, most derived first; defaults to {class_name, "NSObject"} when written.
    std::vector<std::string> classes;
    std::vector<std::pair<std::string, Value>> fields;

    const Value* find(std::string_view key) const;
    void set(std::string key, Value value);
};

// Reads an archive whose top key "root" names the root object. On failure returns
// nothing and, when `error` is given, says why.
std::optional<Value> decode(const uint8_t* data, size_t size, std::string* error = nullptr);
inline std::optional<Value> decode(const std::vector<uint8_t>& bytes,
                                   std::string* error = nullptr) {
    return decode(bytes.data(), bytes.size(), error);
}

// Writes `root` as a binary keyed archive. Integers and reals in object fields are
// stored inline (as a coder's int/double keys are); everything else is an object.
std::vector<uint8_t> encode(const Value& root);

}  // namespace keyed_archive
