#pragma once
// The SDP bodies of a line as text: reading a message's SDP, the media summary used in
// events and in comparing an answer with its offer, and writing the media lines the
// application hands over.

#include <string>

class CSipMessage;
struct sLMMediaConn;

namespace LineSetSdp {

// The media type names of the m= lines joined by ","; with counts each name is followed by
// ":" and the number of formats of that line.
std::string MediaSummary(const char* sdp, bool withCounts);
// The o= session version, or -1 when there is none.
long SessionVersion(const char* sdp);
// The session-level connection address (or the first media-level one), empty when none.
std::string ConnectionAddress(const char* sdp);
// The message's SDP body as text; false when it carries none.
bool ReadBody(const CSipMessage* message, std::string& sdp);
// Replaces the message's body with the SDP text.
bool WriteBody(CSipMessage* message, const std::string& sdp);
// A description of the media records: origin and session name from the user name, origin
// and connection from the address, the session version given. Empty when a record is unusable.
std::string Build(const sLMMediaConn* media, int count, const char* userName, const char* address, long version);

} // namespace LineSetSdp
