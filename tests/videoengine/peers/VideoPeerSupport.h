// What the video peer tests share: gst-launch argument lists, waiting for a peer's port, and
// reading the Y4M files GStreamer writes.
#pragma once

#include "../VideoTestSupport.h"
#include "../../peers/ChildProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vetest {

inline std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> args = {"/usr/bin/gst-launch-1.0", "-q"};
    std::istringstream words(line);
    for (std::string w; words >> w;)
        args.push_back(w);
    return args;
}

inline bool WaitBound(int port)
{
    return WaitFor([&] {
        const int fd = vetest::BoundUdp(port);
        if (fd < 0)
            return true;
        close(fd);
        return false;
    }, 15000);
}

struct Y4m {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

// Frames that were written whole (the decoder copies into buffers without padding, so that each
// frame is exactly width × height × 3 / 2 bytes after its FRAME line).
inline Y4m ReadY4m(const std::string& path)
{
    Y4m y;
    std::ifstream f(path, std::ios::binary);
    std::string header;
    std::getline(f, header);
    std::istringstream words(header);
    for (std::string w; words >> w;) {
        if (w[0] == 'W')
            y.width = std::atoi(w.c_str() + 1);
        if (w[0] == 'H')
            y.height = std::atoi(w.c_str() + 1);
    }
    const size_t size = static_cast<size_t>(y.width) * y.height * 3 / 2;
    for (std::string line; size > 0 && std::getline(f, line) && line.rfind("FRAME", 0) == 0;) {
        std::vector<uint8_t> frame(size);
        if (!f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size)))
            break;
        y.frames.push_back(std::move(frame));
    }
    return y;
}

} // namespace vetest
