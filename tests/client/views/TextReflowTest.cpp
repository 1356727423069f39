// A text written with hard line breaks becomes one line per paragraph, so that a view wraps it to its
// own width: blank lines stay, list items keep their own lines.

#include <gtest/gtest.h>

#include "Client/view/Views.h"

namespace {

TEST(TextReflow, ParagraphsBecomeOneLineEachAndListsKeepTheirItems)
{
    struct Case {
        const char* text;
        const char* reflowed;
    };
    const Case cases[] = {
        {"", ""},
        {"One line.\n", "One line.\n"},
        {"A first line\nand its next.\n", "A first line and its next.\n"},
        {"TITLE\n\nPara one\ngoes on.\n\nPara two.\n", "TITLE\n\nPara one goes on.\n\nPara two.\n"},
        {"Terms:\n1. First item\nwrapped.\n2. Second item.\n- a dash item\n", "Terms:\n1. First item wrapped.\n2. Second item.\n- a dash item\n"},
        {"Windows line\r\nends.\r\n\r\nNext.", "Windows line ends.\n\nNext."},
        {"Indented\n   continuation.\n", "Indented continuation.\n"},
        {"Two\n\n\nblank lines.\n", "Two\n\n\nblank lines.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Client::View::reflowParagraphs(c.text), c.reflowed) << c.text;
}

} // namespace
