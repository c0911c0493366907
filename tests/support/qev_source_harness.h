// The qev network source wired to collecting callbacks (support/source_harness.h), and
// raw qev messages for the fake qev recorder's "raw" control line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qev/qev_network_source.h"
#include "support/peer_process.h"
#include "support/source_harness.h"

class qev_harness : public basic_source_harness<c_qev_network_source, qev_source_settings> {
  public:
    explicit qev_harness(qev_source_settings settings = {})
        : basic_source_harness(std::move(settings)) {
        keep_every_detail();
    }
};

inline std::unique_ptr<peer_process> start_qev_recorder(
    const std::string& config = "{}", double lifetime_seconds = kRecorderLifetimeSeconds) {
    return std::make_unique<peer_process>("qev_recorder.py",
                                          qev_recorder_args(config, lifetime_seconds));
}

// A whole qev message as hex: three big-endian header words (command, status, body
// length) and the body.
inline std::string qev_message_hex(uint32_t command, uint32_t status,
                                   const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> m;
    for (uint32_t word : {command, status, static_cast<uint32_t>(body.size())}) {
        for (int shift = 24; shift >= 0; shift -= 8) m.push_back(uint8_t(word >> shift));
    }
    m.insert(m.end(), body.begin(), body.end());
    std::string hex;
    char two[3];
    for (uint8_t b : m) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

inline std::string raw_line(uint32_t command, uint32_t status,
                            const std::vector<uint8_t>& body = {}) {
    return "{\"op\": \"raw\", \"hex\": \"" + qev_message_hex(command, status, body) + "\"}";
}

// The number of logged requests of this name.
inline size_t requests_named(peer_process& recorder, const std::string& name) {
    size_t n = 0;
    for (const auto& line : recorder.log()) n += line.text("name") == name;
    return n;
}
