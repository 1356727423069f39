// The recorded arrival schedules under tests/mediaengine/data (make_schedules.py): one packet a
// line, arrival time in ms, sequence number and timestamp. The jitter buffer's tests and its
// benchmark replay them.
#pragma once

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace metest {

struct Arrival {
    uint64_t ms;
    uint16_t seq;
    uint32_t ts;
};

// The packets that arrive within the first `seconds` (all by default).
inline std::vector<Arrival> LoadSchedule(const std::string& name,
                                         uint64_t seconds = std::numeric_limits<uint64_t>::max() / 1000)
{
    std::ifstream f(std::string(ORSAVEL_SOURCE_DIR) + "/tests/mediaengine/data/" + name);
    std::vector<Arrival> rows;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        uint64_t ms = 0;
        unsigned seq = 0;
        uint32_t ts = 0;
        in >> ms >> seq >> ts;
        if (ms < seconds * 1000)
            rows.push_back({ms, static_cast<uint16_t>(seq), ts});
    }
    return rows;
}

} // namespace metest
