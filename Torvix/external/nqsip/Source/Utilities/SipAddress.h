#pragma once
// Helpers over SIP address texts.

// True when the Via sent-by text holds only letters, digits, ".", ":", "-" (host names)
// and the brackets of an IPv6 reference; true for an empty text, false for null.
bool ValidateSentByHeader(const char* sentBy);
