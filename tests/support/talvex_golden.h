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
#include "support/golden_lines.h"

// Runs the Python encoder script on first use and turns each line of its output into a date record
// or a message record, kept in one static set. Lookups go through golden(), whose static is
// initialised once even if threads race for it, so tests read the same const records. A lookup by
// name that finds nothing fails the running test but still returns an empty message, so the caller
// carries on.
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

inline const golden_set& golden() {
    static const golden_set set = [] {
        golden_set s;
        std::istringstream lines(golden_script_output("tests/talvex/golden_vectors.py"));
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
                // The value is written in hexadecimal, so it is read as text first: 1f gives 31.
                d.value = std::stoull(value, nullptr, 16);
                d.python_valid = valid != 0;
                s.dates.push_back(d);
                continue;
            }
            golden_message m;
            m.kind = kind;
            std::string hex;
            in >> m.name;
            // A request line has no flag column, and reading one would eat into the hex bytes. The
            // flag keeps its default of 1, and golden_named ignores it for requests.
            if (kind != "request") in >> m.flag;
            in >> hex;
            m.bytes = golden_unhex(hex);
            m.fields = golden_read_fields(in);
            s.messages.push_back(m);
        }
        return s;
    }();
    return set;
}

inline std::vector<const golden_message*> golden_of(const std::string& kind) {
    return golden_items_of(golden().messages, kind);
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
