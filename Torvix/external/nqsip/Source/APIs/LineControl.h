#pragma once
// The line library's flat function interface (line functions).

#include <cstdint>

extern "C" {

// A final response with that status code and reason to the pending request of a line.
uint32_t LineDeny(const char* lineSetName, int lineId, int statusCode, const char* reason, int clientId);
}
