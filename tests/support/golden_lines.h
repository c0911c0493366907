// Golden vectors come from Python generators at test time: run one and split its
// output into lines of words; hex text back to bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The standard output of `python3 <source dir>/<script>`.
inline std::string golden_script_output(const std::string& script) {
    const char* root = std::getenv("RC_SOURCE_DIR");
    const std::string command =
        std::string("python3 ") + (root ? root : RC_SOURCE_DIR) + "/" + script;
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    pclose(pipe);
    return text;
}

inline std::vector<uint8_t> golden_unhex(const std::string& hex) {
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

// The rest of a line: <key>=<value> words.
inline std::map<std::string, std::string> golden_read_fields(std::istream& in) {
    std::map<std::string, std::string> fields;
    std::string field;
    while (in >> field) {
        const size_t eq = field.find('=');
        fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return fields;
}

// The items of one kind, in the generator's order.
template <class Item>
std::vector<const Item*> golden_items_of(const std::vector<Item>& items, const std::string& kind) {
    std::vector<const Item*> out;
    for (const auto& item : items) {
        if (item.kind == kind) out.push_back(&item);
    }
    return out;
}
