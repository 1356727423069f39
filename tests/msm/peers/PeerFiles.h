#pragma once
// Files the peer tests read: those beside them and those of the signalling peer tests.

#include <string>

namespace msmpeer {

inline std::string Here(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

inline std::string Signal(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/../../signal/peers/" + name; }

} // namespace msmpeer
