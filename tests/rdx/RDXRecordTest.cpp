/*
 * Writes a sample-filled contact into a Contact element, parses that text again and expects the
 * record read back to equal the original.
 */
#include <gtest/gtest.h>

#include "RDXSamples.h"
#include "adaptor/data/rdx/RDXMessages.h"

TEST(RDXRecords, ContactWrittenAndReadBack)
{
    CRDXContact contact;
    RDXFillSample(contact, 1);
    XML::CMarkup w;
    w.AddElem(L"Contact");
    contact.Serialize(w);
    XML::CMarkup r;
    ASSERT_TRUE(r.SetDoc(w.GetDoc()));
    ASSERT_TRUE(r.FindElem(L"Contact"));
    CRDXContact back;
    back.Deserialize(r);
    EXPECT_TRUE(back == contact) << static_cast<const wchar_t*>(w.GetDoc());
}
