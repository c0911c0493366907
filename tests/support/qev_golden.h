// Golden qev messages and units from the independent Python encoder and decoder
// (tests/qev/golden_vectors.py on tests/peers/qev_wire.py), loaded once per process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/golden_lines.h"

struct qev_golden_item {
    std::string kind;  // request, reply, unit
    std::string name;
    // Read only from "unit" lines; requests and replies keep the 0, which says nothing about them.
    int unit_kind = 0;  // units: 0 header, 1 data
    std::vector<uint8_t> bytes;
    std::map<std::string, std::string> fields;
};

struct qev_golden_set {
    std::vector<qev_golden_item> items;
    std::vector<std::array<int, 3>> ptz;  // operation, phase, code
    std::map<uint32_t, std::string> status_texts;
};

inline const qev_golden_set& qev_golden() {
    // The script runs on the first call only, and later calls return the same constant set. Should
    // the reading throw, the set stays unmade and the next call tries again.
    static const qev_golden_set set = [] {
        qev_golden_set s;
        std::istringstream lines(golden_script_output("tests/qev/golden_vectors.py"));
        std::string line;
        while (std::getline(lines, line)) {
            // The first word picks the layout of the rest: "ptz 3 1 8" becomes the row {3, 1, 8}.
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            if (kind == "ptz") {
                std::array<int, 3> row{};
                in >> row[0] >> row[1] >> row[2];
                s.ptz.push_back(row);
                continue;
            }
            if (kind == "status") {
                std::string word, text;
                in >> word >> text;
                // The word is read as hexadecimal, so "1f" becomes key 31. A repeated word keeps
                // its last text.
                s.status_texts[static_cast<uint32_t>(std::stoul(word, nullptr, 16))] = text;
                continue;
            }
            qev_golden_item item;
            item.kind = kind;
            std::string hex;
            in >> item.name;
            // Unit lines carry one more number between name and bytes; left unread, it would be
            // taken for the bytes.
            if (kind == "unit") in >> item.unit_kind;
            in >> hex;
            // A dash marks empty bytes, since reading by words would skip an empty column and take
            // the next one instead.
            if (hex != "-") item.bytes = golden_unhex(hex);
            item.fields = golden_read_fields(in);
            s.items.push_back(item);
        }
        return s;
    }();
    return set;
}

inline std::vector<const qev_golden_item*> qev_golden_of(const std::string& kind) {
    return golden_items_of(qev_golden().items, kind);
}

// Name and kind must both match; the first hit wins.
inline const qev_golden_item& qev_golden_named(const std::string& kind, const std::string& name) {
    for (const auto& item : qev_golden().items) {
        if (item.kind == kind && item.name == name) return item;
    }
    // Marks the test as failed without ending it, so the caller still needs a valid reference and
    // gets an item with no bytes or fields.
    ADD_FAILURE() << "no golden " << kind << " " << name;
    static const qev_golden_item none;
    return none;
}
