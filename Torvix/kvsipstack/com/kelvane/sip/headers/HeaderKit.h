// Shared pieces of the header classes: the header-with-parameters base, name tests
// for parameter mapping and the comma-list continuation.
#pragma once

#include <cstring>
#include <initializer_list>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/headers/Header.h"
#include "com/kelvane/sip/headers/Parameters.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

// Header objects are only ever placed in a store; classes with two store-object bases
// name the placement functions once.
#define KV_PLACED_OBJECT                                                                    \
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }        \
    static void operator delete(void*, void*) noexcept {}

// A parameter name literal with its hash worked out when compiling.
struct ParamName {
    char const* text;
    uint32_t hash;
    consteval ParamName(char const* aText) : text(aText), hash(FastHash::hashOf(aText)) {}
};
// Exact parameter-name test on a lower-cased, hashed name. The names offered carry the
// hash of their text, so a different hash rules a name out without reading it.
inline bool paramIs(FastHash const& aName, ParamName aLiteral) {
    return aName.getHash() == aLiteral.hash && aName.getString() &&
           FastHash::sameText(aName.getString(), aLiteral.text);
}
// Prefix test: the name begins with the literal (a longer name matches too).
inline bool paramStarts(FastHash const& aName, char const* aLiteral) {
    char const* n = aName.getString();
    if (!n) return false;
    for (; *aLiteral; ++aLiteral, ++n)
        if (*n != *aLiteral) return false;
    return true;
}
// Decimal digits of a parameter value; false when there are none or they do not fit.
bool paramNumber(SubStr const& aValue, unsigned long aMax, unsigned long& aOut);

// A header whose value carries ";name=value" parameters. Parameters not mapped into
// fields of the class stay in the generic list.
class ParamHeader : public Header, public Parameters {
public:
    KV_PLACED_OBJECT
    ParamHeader(RStore* aStore, Type aType, long aRoom) : Header(aStore, aType), Parameters(aRoom) {}

    VBase* FromWire() override {
        Header::FromWire();
        Parameters::FromWire();
        return static_cast<Header*>(this);
    }
    VBase* ToWire() override {
        Header::ToWire();
        Parameters::ToWire();
        return static_cast<Header*>(this);
    }

protected:
    RStoreBase* store() const { return Header::getStore(); }
    // ";"-introduced parameters, each offered to MapParam first.
    int readParams(Parser& aParser, char aSeparator = ';', int aLeading = 1) {
        return Parameters::Parse(aParser, store(), aSeparator, aLeading);
    }
    int copyParams() { return Parameters::CopyTo(store()); }
    // Copies a text field into this header's store (1 when there was nothing to copy).
    int copyText(rstring& aField) { return aField.CopyTo(store()); }
    char const* keep(SubStr const& aValue) { return Header::AllocateString(aValue); }
};

// The next element of a comma-separated value: a new header of the same type, parsed
// from the parser's position. Null when the message could not make one.
Header* nextListHeader(Header* aCurrent);
// When a ',' follows (white space skipped), makes and parses the next element.
// Returns 1 when there was no ',', else the next element's result (-1 when none could
// be made).
int parseListTail(Header* aCurrent, Parser& aParser);

// Writes "Name: " for the header's type.
inline int appendName(Builder& aBuilder, Header const* aHeader) {
    return Header::appendWrittenName(aBuilder, aHeader->getType());
}
// A text field that was given (an empty text counts as given).
inline bool present(rstring const& aText) { return aText.c_str() != nullptr; }

} // namespace com::kelvane::sip
