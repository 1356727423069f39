// libFuzzer entry point for the profile server's answer readers: every input is read, as the SOAP
// client reads an answer's bytes, by each response class of the operations table. Whatever reads
// must write in the cache form and read again to equal records: after the first reading (which
// may drop what a record never writes, such as kvext or a tri-state never set), writing and
// reading again changes nothing. No list may hold more than the readers' bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "adaptor/data/rdx/RDXMessages.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

std::unique_ptr<CSOAPMessage> ReadText(const SRDXOperation& op, const Utils::CStringW& text)
{
    std::unique_ptr<CSOAPMessage> response(op.newResponse());
    response->SetNamespace(L"urn:rdx-profile");
    response->Deserialize(text);
    return response;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes up to the first NUL, as the reader takes a C string.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    XML::CMarkup parsed;
    if (!parsed.SetDoc(bytes.c_str()))
        return 0;
    for (int row = 0; row < kRDXOperationCount; ++row) {
        const SRDXOperation& op = kRDXOperations[row];
        if (op.newResponse == nullptr)
            continue;
        XML::CMarkup reader = parsed;
        reader.ResetPos();
        std::unique_ptr<CSOAPMessage> first(op.newResponse());
        first->SetNamespace(L"urn:rdx-profile");
        first->Deserialize(reader);
        const Utils::CStringW once = op.writeCached(*first);
        std::unique_ptr<CSOAPMessage> second = ReadText(op, once);
        const Utils::CStringW twice = op.writeCached(*second);
        std::unique_ptr<CSOAPMessage> third = ReadText(op, twice);
        Check(op.sameResponse(*second, *third));
        Check(twice == op.writeCached(*third));
    }
    return 0;
}
