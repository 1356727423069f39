// What sofia-sip reads in a SIP message, as text that two readings of messages with the
// same meaning share: the start line, From, To, Call-ID, CSeq, every Via, every Contact,
// Content-Type and, where asked, the body's octets. Forms that a faithful rebuild may
// change without changing the meaning (case of names and hosts, display-name quoting,
// the order of URI parameters, leading zeros of a port, quotes around a parameter value
// that is not a token, a Content-Type without a body) are left out or normalised.
// Used by the message tests and by the fuzz target's oracle.
#pragma once

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

#include <cstdlib>
#include <string>

#include "com/kelvane/sip/message/Message.h"

namespace sofiaview {

// A body the stack keeps as its octets (no body, or one of a type it does not read into
// fields): its rebuild has the same octets. Descriptions and multipart bodies are
// written again from their fields, in their own order.
inline bool keptAsOctets(com::kelvane::sip::_Message* aMessage) {
    using com::kelvane::sip::ContentType;
    com::kelvane::sip::Content* body = aMessage ? aMessage->getContent() : nullptr;
    if (!body) return true;
    switch ((ContentType::Type)body->getContentType()) {
        case ContentType::SDP:
        case ContentType::MIXED:
        case ContentType::SIMPLE_MESSAGE_SUMMARY:
        case ContentType::SIPFRAG:
        case ContentType::QSIG: return false;
        default: return true;
    }
}

inline std::string lower(char const* aText) {
    std::string s = aText ? aText : "(none)";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

inline std::string text(char const* aText) { return aText ? aText : "(none)"; }

// A parameter value without the quotes that a writer puts around a value that is not a
// token (this parser keeps them as part of a tag or branch).
// A parameter without a value is none (the stack keeps no empty tag or branch).
inline std::string param(char const* aValue) {
    std::string s = text(aValue);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s.empty() ? text(nullptr) : s;
}

// A port in digits without its leading zeros (none for an empty one or 0, which the stack
// keeps as no port); any other text as it is. Blanks after the port (before the closing
// bracket of a name-address) are white space around the URL, not part of the port.
inline std::string port(char const* aPort) {
    std::string digits = aPort ? aPort : "";
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
    if (digits.empty()) return "-";
    size_t end = 0;
    while (end < digits.size() && digits[end] >= '0' && digits[end] <= '9') ++end;
    if (end < digits.size() || end > 9) return digits;
    unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
    return n ? std::to_string(n) : "-";
}

// Scheme, user, host and port of a URL.
inline std::string url(url_t const* aUrl) {
    if (!aUrl) return "(no url)";
    return lower(aUrl->url_scheme) + ":" + text(aUrl->url_user) + "@" + lower(aUrl->url_host) + ":" +
           port(aUrl->url_port);
}

// A URL whose scheme, user and host hold no blank, and a SIP URL whose host is a host name or an
// address: this parser also takes other bytes there, which a reader that follows the
// grammar refuses or reads otherwise.
inline bool plainHost(url_t const* aUrl) {
    if (!aUrl) return true;
    // No URL has a blank or a control byte in its scheme, user or host.
    for (char const* part : {aUrl->url_scheme, aUrl->url_user, aUrl->url_host})
        for (char const* b = part; b && *b; ++b)
            if ((unsigned char)*b <= ' ' || (unsigned char)*b >= 0x7F) return false;
    // A user with no host after it, or a user whose password is empty ("user:@host"): the
    // other parser reads the parts of such a URL of another scheme in its own way.
    if (aUrl->url_user && *aUrl->url_user && (!aUrl->url_host || !*aUrl->url_host)) return false;
    for (char const* b = aUrl->url_user; b && *b; ++b)
        if (*b == ':' && !b[1]) return false;
    if (aUrl->url_type != url_sip && aUrl->url_type != url_sips) return true;
    char const* h = aUrl->url_host;
    if (!h || !*h) return false;
    bool bracket = *h == '[';
    for (; *h; ++h) {
        char c = *h;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  (bracket && (c == '[' || c == ']' || c == ':'));
        if (!ok) return false;
    }
    return true;
}

// A Via's protocol made of tokens and slashes only: this parser ends the transport at the first
// byte that no token holds, where the other reads on.
inline bool plainProtocol(char const* aProtocol) {
    for (char const* b = aProtocol; b && *b; ++b) {
        char c = *b;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '-' || c == '.' || c == '!' || c == '%' || c == '*' || c == '_' || c == '+' || c == '`' ||
                  c == '\'' || c == '~';
        if (!ok) return false;
    }
    return true;
}

// A message as sofia-sip reads it.
class Reading {
public:
    explicit Reading(std::string const& aText)
        : m_msg(msg_make(sip_default_mclass(), 0, aText.data(), (ssize_t)aText.size())) {}
    ~Reading() {
        if (m_msg) msg_destroy(m_msg);
    }
    Reading(Reading const&) = delete;
    Reading& operator=(Reading const&) = delete;

    sip_t const* sip() const { return m_msg ? sip_object(m_msg) : nullptr; }
    // A start line read, no header flagged, and every SIP URL of the view with a plain host.
    bool accepted() const {
        sip_t const* s = sip();
        if (!s || s->sip_error || !(s->sip_request || s->sip_status)) return false;
        if (s->sip_request && !plainHost(s->sip_request->rq_url)) return false;
        if ((s->sip_from && !plainHost(s->sip_from->a_url)) || (s->sip_to && !plainHost(s->sip_to->a_url))) return false;
        for (sip_contact_t const* c = s->sip_contact; c; c = c->m_next)
            if (c->m_url->url_type != url_any && !plainHost(c->m_url)) return false;
        for (sip_via_t const* v = s->sip_via; v; v = v->v_next)
            if (!plainProtocol(v->v_protocol)) return false;
        return true;
    }

    // The normalised view; the body's octets only when aWithBody.
    std::string view(bool aWithBody) const {
        sip_t const* s = sip();
        if (!s) return "(not read)";
        std::string out;
        if (s->sip_request)
            out += "request " + text(s->sip_request->rq_method_name) + " " + url(s->sip_request->rq_url) + "\n";
        if (s->sip_status) out += "status " + std::to_string(s->sip_status->st_status) + "\n";
        if (s->sip_from) out += "from " + url(s->sip_from->a_url) + " tag " + param(s->sip_from->a_tag) + "\n";
        if (s->sip_to) out += "to " + url(s->sip_to->a_url) + " tag " + param(s->sip_to->a_tag) + "\n";
        if (s->sip_call_id) out += "call-id " + text(s->sip_call_id->i_id) + "\n";
        if (s->sip_cseq)
            out += "cseq " + std::to_string(s->sip_cseq->cs_seq) + " " + lower(s->sip_cseq->cs_method_name) + "\n";
        for (sip_via_t const* v = s->sip_via; v; v = v->v_next)
            out += "via " + lower(v->v_protocol) + " " + lower(v->v_host) + ":" + port(v->v_port) + " branch " +
                   param(v->v_branch) + "\n";
        for (sip_contact_t const* c = s->sip_contact; c; c = c->m_next) out += "contact " + url(c->m_url) + "\n";
        // The stack writes a Content-Type only with a body.
        bool body = s->sip_payload && s->sip_payload->pl_len > 0;
        if (body && s->sip_content_type) out += "content-type " + lower(s->sip_content_type->c_type) + "\n";
        if (aWithBody && body)
            out += "body " + std::string(s->sip_payload->pl_data, s->sip_payload->pl_len) + "\n";
        return out;
    }

private:
    msg_t* m_msg;
};

} // namespace sofiaview
