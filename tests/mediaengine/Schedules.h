// The recorded arrival schedules under tests/mediaengine/data (make_schedules.py): one packet a
// line, arrival time in ms, sequence number and timestamp (8 kHz), after a header naming the
// timestamp sent at 0 ms. The jitter buffer's tests and its benchmark replay them.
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
    int64_t sentMs = 0; // when its audio was captured (its timestamp on the sender's clock)
};

// The packets that arrive within the first `seconds` (all by default).
inline std::vector<Arrival> LoadSchedule(const std::string& name,
                                         uint64_t seconds = std::numeric_limits<uint64_t>::max() / 1000)
{
    std::ifstream f(std::string(ORSAVEL_SOURCE_DIR) + "/tests/mediaengine/data/" + name);
    std::vector<Arrival> rows;
    bool haveFirst = false;
    uint32_t first = 0;
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("# first timestamp ", 0) == 0) {
            first = static_cast<uint32_t>(std::stoul(line.substr(18)));
            haveFirst = true;
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        uint64_t ms = 0;
        unsigned seq = 0;
        uint32_t ts = 0;
        in >> ms >> seq >> ts;
        if (!haveFirst) {
            first = ts;
            haveFirst = true;
        }
        if (ms < seconds * 1000)
            rows.push_back({ms, static_cast<uint16_t>(seq), ts, static_cast<int32_t>(ts - first) / 8});
    }
    return rows;
}

} // namespace metest
