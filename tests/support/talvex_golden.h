// Golden talvex messages from the independent Python encoder
// (tests/talvex/golden_vectors.py on tests/peers/talvex_wire.py), loaded once per process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/field_list.h"

struct golden_message {
    std::string kind;  // request, answer, chunk
    std::string name;
    int flag = 1;
    std::vector<uint8_t> bytes;
    std::map<std::string, std::string> fields;  // decimal integers or hex:<bytes>
};

struct golden_date {
    uint64_t value = 0;
    int32_t date = 0;
    int32_t time = 0;
    bool python_valid = false;
};

struct golden_set {
    std::vector<golden_message> messages;
    std::vector<golden_date> dates;
};

inline std::vector<uint8_t> golden_unhex(const std::string& hex) {
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

inline const golden_set& golden() {
    static const golden_set set = [] {
        golden_set s;
        const char* root = std::getenv("RC_SOURCE_DIR");
        const std::string command = std::string("python3 ") + (root ? root : RC_SOURCE_DIR) +
                                    "/tests/talvex/golden_vectors.py";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return s;
        std::string text;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
        pclose(pipe);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            if (kind == "date") {
                golden_date d;
                std::string value;
                int valid = 0;
                in >> value >> d.date >> d.time >> valid;
                d.value = std::stoull(value, nullptr, 16);
                d.python_valid = valid != 0;
                s.dates.push_back(d);
                continue;
            }
            golden_message m;
            m.kind = kind;
            std::string hex;
            in >> m.name;
            if (kind != "request") in >> m.flag;
            in >> hex;
            m.bytes = golden_unhex(hex);
            std::string field;
            while (in >> field) {
                const size_t eq = field.find('=');
                m.fields[field.substr(0, eq)] = field.substr(eq + 1);
            }
            s.messages.push_back(m);
        }
        return s;
    }();
    return set;
}

inline std::vector<const golden_message*> golden_of(const std::string& kind) {
    std::vector<const golden_message*> out;
    for (const auto& m : golden().messages) {
        if (m.kind == kind) out.push_back(&m);
    }
    return out;
}

inline const golden_message& golden_named(const std::string& kind, const std::string& name,
                                          int flag = 1) {
    for (const auto& m : golden().messages) {
        if (m.kind == kind && m.name == name && (kind == "request" || m.flag == flag)) return m;
    }
    ADD_FAILURE() << "no golden " << kind << " " << name << " flag " << flag;
    static const golden_message none;
    return none;
}
