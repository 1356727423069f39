#include <gtest/gtest.h>

#include "external/nqsip/Source/Utilities/Errors.h"

using namespace NQSIP;

TEST(ResultWordTest, LayoutAndMasking)
{
    const struct {
        uint32_t word;
        uint32_t expected;
    } cases[] = {
        {ConstructError(8, 0, 12), 0x4800000Cu},   {ConstructSuccess(1, 0, 0), 0x01000000u},
        {ConstructFatalError(8, 0, 1), 0xC8000001u}, {ConstructWarning(6, 2, 3), 0x86020003u},
        {ConstructSuccess(65, 0, 0x12345), 0x01002345u}, {ConstructError(7, 0x1FF, 1), 0x47FF0001u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.word, c.expected) << std::hex << c.expected;

    const uint32_t e = ConstructError(8, 0, 12);
    EXPECT_TRUE(IsError(e));
    EXPECT_FALSE(IsSuccess(e));
    EXPECT_EQ(ExtractErrorCode(e), 12u);
    EXPECT_EQ(ExtractFacilityCode(e), 8u);
    EXPECT_EQ(ExtractFacilitySubCode(ConstructError(7, 0x1FF, 1)), 0xFFu);
    EXPECT_EQ(ExtractErrorLevel(e), 1u);
    const uint32_t fatal = ConstructFatalError(8, 0, 1);
    EXPECT_FALSE(IsError(fatal));
    EXPECT_TRUE(IsFatalError(fatal));
    EXPECT_TRUE(IsWarning(ConstructWarning(1, 0, 0)));
    // A word held in a wider integer is read by its low 32 bits only.
    const unsigned long wide = 0x1'4800000Cul;
    EXPECT_TRUE(IsError(static_cast<uint32_t>(wide)));
}

TEST(ErrorRegistryTest, TextsByFacilityAndCode)
{
    DestroyErrorObject();
    EXPECT_EQ(GetErrorMessage(ConstructError(2, 0, 1)), nullptr);
    EXPECT_EQ(RegisterErrors(kGMModuleName, kGMFacility, 0, gGMErrorMsgs, eGM_Count), -1);
    EXPECT_STREQ(ErrorText(kFailure), "N/A");

    CreateErrorObject();
    CreateErrorObject();
    EXPECT_EQ(RegisterErrors(kGMModuleName, kGMFacility, 0, gGMErrorMsgs, eGM_Count), 0);
    EXPECT_EQ(RegisterErrors(kEMModuleName, kEMFacility, 0, gEMErrorMsgs, eEM_Count), 0);
    EXPECT_EQ(RegisterErrors(kDMModuleName, kDMFacility, 0, gDMErrorMsgs, eDM_Count), 0);
    EXPECT_EQ(RegisterErrors(kLMModuleName, kLMFacility, 0, gLMErrorMsgs, eLM_Count), 0);
    static const char* const other[] = {"other"};
    EXPECT_EQ(RegisterErrors("Other", kGMFacility, 0, other, 1), -1);

    const struct {
        uint32_t word;
        const char* text;
    } cases[] = {
        {ConstructError(2, 0, 1), "Generic Manager Error: Not Initialized."},
        {ConstructSuccess(2, 0, 2), "Generic Manager Error: Abnormal Release."},
        {ConstructSuccess(1, 0, 0), "N/A"},
        {ConstructError(8, 0, 29), "N/A"},
        {ConstructError(8, 0, 27), "N/A"},
        {ConstructError(8, 0, 26), "Line Manager Error: Invalid attachment ID."},
        {ConstructError(6, 0, 6), "Event Manager Error: Invalid event type"},
        {ConstructError(6, 0, 7), "N/A"},
        {ConstructError(7, 0, 6), "Data Manager Error: Insufficient space for data"},
        {ConstructError(8, 1, 0), "N/A"},
        {ConstructError(9, 0, 1), "N/A"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetErrorMessage(c.word), c.text) << std::hex << c.word;
    EXPECT_EQ(eLM_Count, 27);
    EXPECT_EQ(eEM_Count, 7);
    EXPECT_EQ(eDM_Count, 7);
    EXPECT_EQ(eOU_Count, 7);
}
