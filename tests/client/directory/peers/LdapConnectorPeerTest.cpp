// The transfer window's synchronous directory search against slapd: its filter read by the
// server, persons in memory, its limits and its failures.

#include "Client/Contacts/WJLDAPConnector.h"
#include "DirectoryPeerSupport.h"

using namespace DirectoryTest;

namespace {

class LdapConnector : public DirectoryPeer {
protected:
    std::vector<ABPersonRef> Find(const std::string& name, ContactSearchError& error)
    {
        return WJLDAPConnector::searchWithQuery(WJLDAPConnector::makeQueryUsingName(name), &error, Settings(),
                                                around->finder->localizer());
    }
};

TEST_F(LdapConnector, FindsPersonsByNameWithTheirNumbersAndMail)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 1, kReader, kReaderPassword);
    ContactSearchError error;
    auto persons = Find("Nora Numbers", error);
    ASSERT_EQ(persons.size(), 1u) << error.localizedDescription;
    EXPECT_EQ(persons[0]->fields().firstName, "Nora");
    EXPECT_EQ(persons[0]->fields().lastName, "Numbers");
    EXPECT_EQ(persons[0]->fields().phones.count(), 3u);
    EXPECT_EQ(persons[0]->fields().note, "Directory");
    EXPECT_TRUE(persons[0]->uniqueId().size() > 0);
    EXPECT_EQ(ReaderBinds(*slapd), 1u);
    // A name holding filter characters finds no more than its literal text.
    EXPECT_EQ(Find("*)(objectClass=*", error).size(), 1u);
    EXPECT_EQ(Find("Star*", error).size(), 1u);
    // The size limit still answers what arrived.
    EXPECT_EQ(Find("smith", error).size(), 100u);
    // Each search opened and closed its own connection.
    EXPECT_TRUE(slapd->WaitForCount("closed", 4, 5000));
}

TEST_F(LdapConnector, Failures)
{
    auto slapd = StartSlapd();
    ContactSearchError error;
    Use(*slapd, false, 1, kReader, "");
    EXPECT_TRUE(Find("ann", error).empty());
    EXPECT_EQ(error.code, 100);
    EXPECT_EQ(error.domain, "LDAP");
    EXPECT_EQ(error.localizedDescription, "LDAP authentication was selected but the password is not specified.");
    // A name with an empty password under another type: not sent either.
    Use(*slapd, false, 2, kReader, "");
    EXPECT_TRUE(Find("ann", error).empty());
    EXPECT_EQ(error.code, 100);

    Use(*slapd, false, 1, kReader, kReaderPassword);
    Settings().setCaCertificateFile(s_certs->otherCa());
    EXPECT_TRUE(Find("ann", error).empty());
    EXPECT_EQ(error.code, 101);
    EXPECT_EQ(error.localizedDescription.rfind("LDAP Connect Failed: ", 0), 0u);
    EXPECT_EQ(slapd->CountInLog("BIND dn="), 0u);  // no bind of ours ever went out

    Use(*slapd, false, 0);
    Settings().setSearchBase(std::string("ou=elsewhere,") + kPeople);
    EXPECT_TRUE(Find("ann", error).empty());
    EXPECT_EQ(error.code, 102);
    EXPECT_EQ(error.localizedDescription, "LDAP Search Failed.");
    EXPECT_EQ(error.userInfo["kLDAPKeyQuery"], WJLDAPConnector::makeQueryUsingName("ann"));
}

} // namespace
