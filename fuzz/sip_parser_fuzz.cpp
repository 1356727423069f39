// libFuzzer entry point: every input is parsed as a whole SIP message and rebuilt (the
// rebuilt text parsed and rebuilt again must give the same bytes; where sofia-sip accepts
// both the input and the first rebuild, it should find the same in both: a difference stops
// the run under ORSAVEL_FUZZ_PEER_STRICT, else it is counted), and also fed to
// the scanner, URI, address, Via and value-type parsers directly.
// The input is copied into a buffer of exactly its size, so any read past the end
// is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>

#include "com/kelvane/sip/base/Values.h"
#include "com/kelvane/sip/headers/SequenceHeaders.h"
#include "com/kelvane/sip/headers/URI.h"
#include "com/kelvane/sip/headers/ViaHeader.h"
#include "com/kelvane/sip/message/MIMEContent.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/parser/Parser.h"
#include "SofiaMessageView.h"

using namespace com::kelvane::sip;

namespace {

[[noreturn]] void roundTripFailed(char const* aWhat, char const* aIn, long aInLength, Builder const* aFirst,
                                  Builder const* aSecond, std::string const& aNote = std::string()) {
    std::fprintf(stderr, "round trip: %s\n--- input (%ld bytes)\n%.*s\n", aWhat, aInLength, (int)aInLength, aIn);
    if (aFirst) std::fprintf(stderr, "--- rebuilt\n%.*s\n", (int)aFirst->getLength(), aFirst->getBuffer());
    if (aSecond) std::fprintf(stderr, "--- rebuilt again\n%.*s\n", (int)aSecond->getLength(), aSecond->getBuffer());
    if (!aNote.empty()) std::fprintf(stderr, "%s", aNote.c_str());
    std::abort();
}

// A From or To parameter with a longer name that begins with "tag" (tagx=1), or a URI
// parameter that begins with it: the stack takes it as the tag by design, the other
// parser as a parameter of its own.
bool tagByPrefix(sip_addr_t const* aAddress) {
    if (!aAddress) return false;
    for (msg_param_t const* p = aAddress->a_params; p && *p; ++p)
        if (strncasecmp(*p, "tag", 3) == 0 && (*p)[3] && (*p)[3] != '=') return true;
    char const* u = aAddress->a_url->url_params;
    for (char const* p = u; p && *p; p = std::strchr(p, ';') ? std::strchr(p, ';') + 1 : nullptr)
        if (strncasecmp(p, "tag", 3) == 0) return true;
    return false;
}

// Whether a difference in the other parser's reading stops the run. The committed seeds are
// read strictly; while mutating, inputs that no grammar allows keep finding readings in which
// the two parsers part ways by design, so those are counted and the first few shown.
bool peerStrict() {
    static const bool strict = std::getenv("ORSAVEL_FUZZ_PEER_STRICT") != nullptr;
    return strict;
}

unsigned long g_PeerDifferences = 0;

void reportPeerDifferences() {
    if (g_PeerDifferences > 0)
        std::fprintf(stderr, "fuzz: sofia-sip read %lu rebuilt messages otherwise (not fatal while mutating)\n",
                     g_PeerDifferences);
}

// A second parser finds the same in the input and in our rebuild, where it accepts both.
void comparePeerReading(_Message* aMessage, char const* aIn, long aInLength, Builder const& aFirst) {
    // Without Content-Length a request, and a message on a stream, has no body here by
    // design; the other parser, given the whole text, reads what follows as one.
    if (!aMessage->getContentLengthHeader(0)) return;
    // A line folded onto the start line: the stack reads it as part of the start line,
    // the other parser as a header line; the grammar folds header lines only.
    char const* lf = static_cast<char const*>(std::memchr(aIn, '\n', (size_t)aInLength));
    if (lf && lf + 1 < aIn + aInLength && (lf[1] == ' ' || lf[1] == '\t')) return;
    sofiaview::Reading in(std::string(aIn, (size_t)aInLength));
    if (!in.accepted() || tagByPrefix(in.sip()->sip_from) || tagByPrefix(in.sip()->sip_to)) return;
    sofiaview::Reading out(std::string(aFirst.getBuffer(), (size_t)aFirst.getLength()));
    if (!out.accepted()) return;
    bool octets = sofiaview::keptAsOctets(aMessage);
    std::string before = in.view(octets), after = out.view(octets);
    if (before == after) return;
    const std::string note = "--- sofia-sip in the input\n" + before + "--- sofia-sip in the rebuild\n" + after;
    if (peerStrict())
        roundTripFailed("sofia-sip reads the rebuild otherwise", aIn, aInLength, &aFirst, nullptr, note);
    if (g_PeerDifferences++ == 0) std::atexit(reportPeerDifferences);
    if (g_PeerDifferences <= 3)
        std::fprintf(stderr, "fuzz: sofia-sip reads a rebuild otherwise (%ld input bytes)\n%s", aInLength, note.c_str());
}

// Whatever parses must rebuild; the rebuilt text must parse, and rebuilding that must
// give the same bytes: a difference means the reading or the writing changed the message.
void fuzzMessage(char const* aData, long aSize) {
    Message m;
    if (!m.Parse(aData, aSize)) return;
    Builder out;
    if (!m->Build(&out)) roundTripFailed("a parsed message does not build", aData, aSize, nullptr, nullptr);
    comparePeerReading(m.get(), aData, aSize, out);
    std::unique_ptr<char[]> first(new char[(size_t)out.getLength() + 1]);
    std::memcpy(first.get(), out.getBuffer(), (size_t)out.getLength());
    Message again;
    if (!again.Parse(first.get(), out.getLength()))
        roundTripFailed("the rebuilt message does not parse", aData, aSize, &out, nullptr);
    Builder second;
    if (!again->Build(&second)) roundTripFailed("the reparsed message does not build", aData, aSize, &out, nullptr);
    if (second.getLength() != out.getLength() ||
        std::memcmp(second.getBuffer(), out.getBuffer(), (size_t)out.getLength()) != 0)
        roundTripFailed("a second rebuild differs", aData, aSize, &out, &second);
}

void fuzzUri(char const* aData, long aSize) {
    TStore<512> store;
    URI uri(&store);
    Parser p;
    p.Init(aData, aSize, 1);
    if (uri.Parse(p)) {
        Builder b;
        uri.Build(b);
        TStore<64> other;
        URI copy(&other);
        copy.Copy(uri);
    }
    Address addr(&store);
    Parser q;
    q.Init(aData, aSize, 1);
    if (addr.ParseNameOrAddress(q)) {
        Builder b;
        addr.Build(b);
    }
}

void fuzzHeaders(char const* aData, long aSize) {
    RStore* s = RStore::Create(1024, 77, 4);
    if (!s) return;
    s->setNoGrow(false);
    ViaHeader* via = s->AllocateItem<ViaHeader>(Header::VIA);
    Parser p;
    p.Init(aData, aSize, 1);
    if (via && via->Parse(p)) {
        Builder b;
        for (long i = 0; i < s->ItemInstanceCount(Header::VIA); ++i) s->Item(Header::VIA, i)->Build(b);
    }
    CSeqHeader* cseq = s->AllocateItem<CSeqHeader>(Header::CSEQ);
    Parser c;
    c.Init(aData, aSize, 1);
    if (cseq && cseq->Parse(c)) {
        Builder b;
        cseq->Build(b);
    }
    ExtensionHeader* ext = s->AllocateItem<ExtensionHeader>(Header::EXTENSION);
    Parser e;
    e.Init(aData, aSize, 1);
    if (ext) ext->Parse(e);
    s->Free();
}

void fuzzScanner(char const* aData, long aSize) {
    TStore<256> store;
    Parser p;
    p.Init(aData, aSize, 0);
    while (!p.AtEnd()) {
        long before = p.getPosition();
        switch ((unsigned char)p.getChar() % 12) {
        case 0: p.ScanQuoted(); break;
        case 1: p.ScanComment(); break;
        case 2: p.ScanLine(&store); break;
        case 3: p.ScanParam(0); break;
        case 4: p.ScanParamList(IDHeader, '&', '='); break;
        case 5: p.ScanTokenList(&store); break;
        case 6: p.ScanUTF8Trim(); break;
        case 7: p.ScanFieldLine(&store); break;
        case 8: {
            IPv6 a;
            a.Parse(p);
            break;
        }
        case 9: {
            PhoneNumber n;
            n.Parse(p);
            break;
        }
        case 10: p.ParseFloat(); break;
        default: p.ScanWSList(&store, IDToken); break;
        }
        if (p.getPosition() == before) p.NextChar();
        store.Clear();
    }
}

} // namespace

// A multipart body written without a boundary takes one from rand(), which the stack seeds from
// the clock at its first use: that use comes here, and every input then starts from one fixed
// sequence, so that what an input does depends on its bytes alone (and a finding replays).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Message m = Message::Create(4096, _Message::SLOT_COUNT);
    if (!m.isNull())
        if (MIMEContent* c = m->createMIMEContent(0)) c->getBoundary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* aData, size_t aSize) {
    if (aSize > 65536) return 0;
    std::srand(1);
    std::unique_ptr<char[]> buf(new char[aSize ? aSize : 1]);
    if (aSize) std::memcpy(buf.get(), aData, aSize);
    long n = (long)aSize;
    fuzzMessage(buf.get(), n);
    fuzzUri(buf.get(), n);
    fuzzHeaders(buf.get(), n);
    fuzzScanner(buf.get(), n);
    return 0;
}
