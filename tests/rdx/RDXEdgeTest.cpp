// The irregular forms of the profile server's records and operations, as tables of cases.

#include <gtest/gtest.h>

#include <climits>

#include "RDXSamples.h"
#include "RDXTestSupport.h"

using namespace rdxtest;

namespace {

// Matches anywhere in the text, so the part has to carry enough of its brackets, attributes or
// line ends to mean one element.
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

} // namespace

// The address is split at semicolons: a piece with an "@" becomes the address and a "kvext=" piece
// gives the value, in either order, the last of each kind winning. So "a@x;c@y;kvext=1;kvext=2"
// gives "c@y" and "2". With no "@" piece the address stays whole, as "4711;kvext=5" does, though
// the value is still taken.
TEST(RDXKvext, TokenOrdersPiecesAndPriorValues)
{
    struct Case {
        const wchar_t* address;
        // The value held before the call, which extractKvext changes in place. An empty "kvext="
        // clears "old", whereas text without such a piece leaves it; "kvextra" does not count as
        // one.
        const wchar_t* prior;
        const char* wantAddress;
        const char* wantKvext;
    } cases[] = {
        {L"bob@example.com;kvext=12", L"", "bob@example.com", "12"},
        {L"kvext=12;bob@example.com", L"", "bob@example.com", "12"},
        {L";;bob@example.com;;kvext=12;", L"", "bob@example.com", "12"},
        {L"4711;kvext=5", L"", "4711;kvext=5", "5"},
        {L"a@x;c@y;kvext=1;kvext=2", L"", "c@y", "2"},
        {L"x@y;kvext=", L"old", "x@y", ""},
        {L"a@b?kvext=3", L"old", "a@b?kvext=3", "old"},
        {L"bob@example.com;kvextra", L"old", "bob@example.com", "old"},
        {L"4711;other", L"old", "4711;other", "old"},
    };
    for (const Case& c : cases) {
        Utils::CStringW address(c.address), kvext(c.prior);
        extractKvext(address, kvext);
        EXPECT_EQ(S(address), c.wantAddress) << S(Utils::CStringW(c.address));
        EXPECT_EQ(S(kvext), c.wantKvext) << S(Utils::CStringW(c.address));
    }
}

TEST(RDXKvext, AppliedOnReadingOnlyWhenTheTextMentionsItAndNeverWritten)
{
    CRDXContactPhone phone;
    // The old value shows that Deserialize clears the field when the text has no kvext. ReadRecord
    // returns a record of its own and could not start from this state, so the reader is driven by
    // hand here.
    phone.kvext = L"stale";
    XML::CMarkup reader;
    reader.SetDoc(L"<p><PhoneNumber>+441234</PhoneNumber></p>");
    // Deserialize works from the reader's current element, so the reader has to stand on the outer
    // element first.
    reader.FindElem();
    phone.Deserialize(reader);
    EXPECT_EQ(S(phone.PhoneNumber), "+441234");
    EXPECT_EQ(S(phone.kvext), "");

    const CRDXContact contact = ReadRecord<CRDXContact>(L"<c><Address>kvext=7;bob@example.com</Address></c>");
    EXPECT_EQ(S(contact.Address), "bob@example.com");
    EXPECT_EQ(S(contact.kvext), "7");
    // The value split off on reading is not joined to the address again, so writing a record and
    // reading it back loses kvext.
    const std::wstring written = WriteRecord(contact);
    EXPECT_TRUE(Contains(written, L"<Address>bob@example.com</Address>"));
    EXPECT_FALSE(Contains(written, L"kvext"));
}

TEST(RDXTriState, WrittenAsTrueFalseOrIgnoreAndReadAsSet)
{
    // Without the set flag the text is "ignore" whatever the value holds, so a caller who changes
    // only the value sends no change.
    struct Write {
        bool value, set;
        const wchar_t* text;
    } writes[] = {{false, false, L"<IsBuddy>ignore</IsBuddy>"}, {true, false, L"<IsBuddy>ignore</IsBuddy>"},
                  {true, true, L"<IsBuddy>true</IsBuddy>"}, {false, true, L"<IsBuddy>false</IsBuddy>"}};
    for (const Write& w : writes) {
        CRDXContact contact;
        contact.IsBuddy = w.value;
        contact.IsBuddySet = w.set;
        EXPECT_TRUE(Contains(WriteRecord(contact), w.text)) << w.value << w.set;
    }
    // The set flag records that the element was present, not that its text was usable: "ignore"
    // and empty text set it too, with the value false. Only "true" in any case counts as true, and
    // one trailing blank is enough to spoil it.
    struct Read {
        const wchar_t* text;
        bool value;
    } reads[] = {{L"ignore", false}, {L"true", true}, {L"TRUE", true}, {L"True", true},
                 {L"1", false},      {L"", false},    {L"yes", false}, {L"true ", false}};
    for (const Read& r : reads) {
        const CRDXContactPhone phone = ReadRecord<CRDXContactPhone>(std::wstring(L"<p><SpeedDialEnable>") + r.text +
                                                                    L"</SpeedDialEnable></p>");
        EXPECT_TRUE(phone.SpeedDialEnableSet) << S(Utils::CStringW(r.text));
        EXPECT_EQ(phone.SpeedDialEnable, r.value) << S(Utils::CStringW(r.text));
    }
    EXPECT_FALSE(ReadRecord<CRDXContactPhone>(L"<p/>").SpeedDialEnableSet);
}

TEST(RDXScalars, RecordAndOperationIntegersAndBooleans)
{
    // Leading blanks and a sign are accepted, reading stops at the first character that is not a
    // digit, text without digits gives 0 and a number too large is held at INT_MAX. Records and
    // operations differ only for empty text: 0 against -1.
    struct Int {
        const wchar_t* text;
        int record;    // a record's integer
        int operation; // an operation's integer (empty: -1)
    } ints[] = {{L"", 0, -1},        {L"42", 42, 42},          {L"42abc", 42, 42},
                {L"abc", 0, 0},      {L"  -7", -7, -7},        {L"+5", 5, 5},
                {L"99999999999", INT_MAX, INT_MAX}};
    for (const Int& c : ints) {
        const std::wstring text(c.text);
        EXPECT_EQ(ReadRecord<CRDXTransportData>(L"<t><transportPort>" + text + L"</transportPort></t>").transportPort,
                  c.record)
            << S(Utils::CStringW(c.text));
        EXPECT_EQ(ReadRecord<CRDXNumberFormatRule>(L"<r><ExtLength>" + text + L"</ExtLength></r>").ExtLength, c.record);
        EXPECT_EQ(Read<GetLineReservationTimerResponse>(L"<ResvTimer>" + text + L"</ResvTimer>").ResvTimer, c.operation)
            << S(Utils::CStringW(c.text));
    }
    // An empty element and a missing one give the same -1, so a caller cannot tell them apart.
    EXPECT_EQ(Read<GetRegistrationTimerResponse>(L"<ExpIntVal/>").ExpIntVal, -1);
    EXPECT_EQ(Read<GetRegistrationTimerResponse>(L"").ExpIntVal, -1);

    struct Bool {
        const wchar_t* text;
        bool record;      // a record's boolean: "true" in any case
        // Here case matters: "TRUE" makes the record's boolean true, yet it is not exactly "true",
        // so the inverted flag is true as well. Only "true" itself gives false.
        bool callAppFlag; // the inverted preference: the opposite of exactly "true"
    } bools[] = {{L"true", true, false}, {L"TRUE", true, true}, {L"True", true, true},
                 {L"false", false, true}, {L"1", false, true}, {L"", false, true}};
    for (const Bool& c : bools) {
        const std::wstring text(c.text);
        const CRDXFnuData data = ReadRecord<CRDXFnuData>(L"<d><Required>" + text + L"</Required></d>");
        EXPECT_EQ(data.Required, c.record) << S(Utils::CStringW(c.text));
        const auto prefs = Read<GetIdleLinePreferenceResponse>(L"<LinePreferenceInfo><callAppPreference>" + text +
                                                               L"</callAppPreference></LinePreferenceInfo>");
        EXPECT_EQ(prefs.CallAppearance, c.callAppFlag) << S(Utils::CStringW(c.text));
        // The bridged preference is missing from this text, and a missing preference leaves its
        // flag true.
        EXPECT_TRUE(prefs.BridgedAppearance);
    }
    // The first callAppPreference would turn the flag off, then "no" turns it on again. The
    // bridged flag is true because its "false" is inverted.
    const auto both = Read<GetIdleLinePreferenceResponse>(
        L"<LinePreferenceInfo><callAppPreference>true</callAppPreference>"
        L"<bridgeAppPreference>false</bridgeAppPreference><callAppPreference>no</callAppPreference></LinePreferenceInfo>");
    EXPECT_TRUE(both.CallAppearance); // the last occurrence wins
    EXPECT_TRUE(both.BridgedAppearance);
    // Outside its LinePreferenceInfo container the element is not found. Had it been read, "true"
    // would have given false, so the true flag is the default.
    const auto none = Read<GetIdleLinePreferenceResponse>(L"<callAppPreference>true</callAppPreference>");
    EXPECT_TRUE(none.CallAppearance);
    EXPECT_TRUE(none.BridgedAppearance);
}

// A reader that misses its container returns the response as constructed: empty arrays, and -1 for
// volumes. What is present is still read, so a partial answer gives a mix of values and defaults.
TEST(RDXResponses, MissingContainersGiveDefaultsAndPartialReads)
{
    EXPECT_EQ(Read<GetContactListResponse>(L"<ContactList><Other/></ContactList>").Contacts.GetSize(), 0u);
    EXPECT_EQ(Read<GetContactListResponse>(L"").Contacts.GetSize(), 0u);
    EXPECT_EQ(Read<GetVolumeSettingsResponse>(L"").SpeakerVolume, -1);
    EXPECT_EQ(Read<GetAllEndpointConfigurationResponse>(L"<Other/>"), GetAllEndpointConfigurationResponse());

    const auto server = Read<GetHomeServerResponse>(
        L"<ServerInfo><sipDomain>example.com</sipDomain><rdxServer>rdx</rdxServer><sipServer>sip</sipServer></ServerInfo>");
    EXPECT_EQ(S(server.rdxServer), "rdx");
    EXPECT_EQ(S(server.sipServer), "sip");
    EXPECT_EQ(S(server.sipDomain), "example.com");
    // A missing transport list leaves an empty array and does not keep the names around it from
    // being read.
    EXPECT_EQ(server.Transports.GetSize(), 0u);

    // Only the volume that was sent changes; the others keep -1, which stays distinct from a
    // volume of 0.
    const auto volumes = Read<GetVolumeSettingsResponse>(L"<VolumeSettings><SpeakerVolume>5</SpeakerVolume></VolumeSettings>");
    EXPECT_EQ(volumes.RingerVolume, -1);
    EXPECT_EQ(volumes.ReceiverVolume, -1);
    EXPECT_EQ(volumes.SpeakerVolume, 5);
    EXPECT_EQ(volumes.RingerCadence, -1);

    // For this timer the first occurrence wins, the opposite of the line preference, where the
    // last one does.
    EXPECT_EQ(Read<GetLineReservationTimerResponse>(L"<ResvTimer>30</ResvTimer><ResvTimer>60</ResvTimer>").ResvTimer, 30);

    // Found in order: a list before the policy is missed.
    const auto late = Read<GetPermissionsTypeResponse>(
        L"<permissionListInfo><accessControlList><item><address>a</address><action>A</action></item>"
        L"</accessControlList><defaultPolicy>AllowAll</defaultPolicy></permissionListInfo>");
    EXPECT_EQ(S(late.defaultPolicy), "AllowAll");
    EXPECT_EQ(late.Entries.GetSize(), 0u);
    // With the policy first, an empty list is a valid answer and gives no entries.
    const auto empty = Read<GetPermissionsTypeResponse>(
        L"<permissionListInfo><defaultPolicy>BlockAll</defaultPolicy><accessControlList/></permissionListInfo>");
    EXPECT_EQ(S(empty.defaultPolicy), "BlockAll");
    EXPECT_EQ(empty.Entries.GetSize(), 0u);
}

TEST(RDXResponses, RepeatedContainersAndListsAddUp)
{
    // Items of both containers are appended, a and b and then c, while the declared number is
    // overwritten by each container. The result is 3 handles beside a NoOfElements of 1, so loops
    // have to go by the array's size.
    const auto handles = Read<AddContactResponse>(
        L"<ListOfHandles><NoOfElements>3</NoOfElements><HandleList><item>a</item><item>b</item></HandleList></ListOfHandles>"
        L"<ListOfHandles><NoOfElements>1</NoOfElements><HandleList><item>c</item></HandleList></ListOfHandles>");
    EXPECT_EQ(handles.ListOfHandles.NoOfElements, 1);
    // Stops the test here if the list is short, since the next line reads index 2.
    ASSERT_EQ(handles.ListOfHandles.HandleList.GetSize(), 3u);
    EXPECT_EQ(S(handles.ListOfHandles.HandleList[2]), "c");
    EXPECT_EQ(Read<AddContactResponse>(L"<ListOfHandles><NoOfElements>3</NoOfElements><HandleList><item>a</item>"
                                       L"<item>b</item></HandleList></ListOfHandles>")
                  .ListOfHandles.NoOfElements,
              3);

    // The empty container in the middle adds nothing and does not end the search: the device after
    // it is still found, and the order of the answer is kept.
    const auto devices = Read<GetDeviceDataResponse>(
        L"<DeviceDataListInfo><DeviceIdentityList><item><Identity><DeviceType>a</DeviceType></Identity></item>"
        L"</DeviceIdentityList></DeviceDataListInfo><DeviceDataListInfo/>"
        L"<DeviceDataListInfo><DeviceIdentityList><item><Identity><DeviceType>b</DeviceType></Identity></item>"
        L"</DeviceIdentityList></DeviceDataListInfo>");
    ASSERT_EQ(devices.Devices.GetSize(), 2u);
    EXPECT_EQ(S(devices.Devices[0].Identity.DeviceType), "a");
    EXPECT_EQ(S(devices.Devices[1].Identity.DeviceType), "b");

    // Items of other names are skipped; the declared count is not compared.
    const auto contacts = Read<GetContactListResponse>(
        L"<ContactList><ContactInfo soapenc:arrayType=\"ns1:Contact[9]\"><NoOfElements>9</NoOfElements>"
        L"<item><Address>a@x</Address></item><entry><Address>no@x</Address></entry><item><Address>b@x</Address></item>"
        L"</ContactInfo></ContactList>");
    ASSERT_EQ(contacts.Contacts.GetSize(), 2u);
    EXPECT_EQ(S(contacts.Contacts[0].Address), "a@x");
    EXPECT_EQ(S(contacts.Contacts[1].Address), "b@x");
    // The declared 5 neither adds blank entries nor causes a failure; one item gives one identity.
    const auto identities = Read<GetIdentityResponse>(
        L"<ListOfIdentities><IdentityList><NoOfElements>5</NoOfElements><item><Address>4711</Address></item>"
        L"</IdentityList></ListOfIdentities>");
    EXPECT_EQ(identities.Identities.GetSize(), 1u);
}

TEST(RDXListWrappers, TimerListNamesAndFirstArrayOnly)
{
    // Wraps the body in an outer element, since a record is read from the children of the element
    // it is given.
    const auto timers = [](const std::wstring& body) { return ReadRecord<CRDXTimerListInfo>(L"<t>" + body + L"</t>"); };
    const std::wstring a = L"<item><TimerName>registration</TimerName></item>";
    const std::wstring b = L"<item><TimerName>inactivity</TimerName></item>";
    EXPECT_EQ(timers(L"<TimerList>" + a + L"</TimerList>").GetCount(), 1);
    EXPECT_EQ(timers(L"<ListOfTimers>" + a + b + L"</ListOfTimers>").GetCount(), 2);
    // The arrays under the two names are not joined: 2 and 1 entries give 1, the one under
    // TimerList.
    CRDXTimerListInfo both = timers(L"<ListOfTimers>" + a + b + L"</ListOfTimers><TimerList>" + b + L"</TimerList>");
    ASSERT_EQ(both.GetCount(), 1);
    EXPECT_EQ(S(both[0].TimerName), "inactivity");
    EXPECT_EQ(timers(L"<Other>" + a + L"</Other>").GetCount(), 0);

    // Inside the configuration, "ListOfTimers" holding an inner "ListOfTimers".
    const CRDXAllConfigInfo config = ReadRecord<CRDXAllConfigInfo>(L"<c><ListOfTimers><ListOfTimers>" + a +
                                                                   L"</ListOfTimers></ListOfTimers></c>");
    EXPECT_EQ(config.ListOfTimers.TimerList.GetSize(), 1u);

    // A second ButtonAssignment array is passed over, unlike the repeated containers of a
    // response, whose items add up.
    const CRDXButtonListInfo buttons = ReadRecord<CRDXButtonListInfo>(
        L"<b><ButtonAssignment><item><Location>1</Location></item></ButtonAssignment>"
        L"<ButtonAssignment><item><Location>2</Location></item></ButtonAssignment></b>");
    EXPECT_EQ(buttons.ButtonAssignment.GetSize(), 1u);

    // The items of a dial plan are plain texts rather than records. The domain is read whether it
    // follows the array or stands without one.
    const CRDXDialPlanListInfo plan = ReadRecord<CRDXDialPlanListInfo>(
        L"<d><DialPlan><item>9x</item><item>*xx</item></DialPlan><DialPlanDomain>example.com</DialPlanDomain></d>");
    EXPECT_EQ(S(plan.DialPlanDomain), "example.com");
    EXPECT_EQ(plan.DialPlan.GetSize(), 2u);
    const CRDXDialPlanListInfo domainOnly = ReadRecord<CRDXDialPlanListInfo>(L"<d><DialPlanDomain>e</DialPlanDomain></d>");
    EXPECT_EQ(S(domainOnly.DialPlanDomain), "e");
    EXPECT_EQ(domainOnly.DialPlan.GetSize(), 0u);

    // Both lists hold an element named ButtonAssignment, so each has to be read within its own
    // wrapper. Mixing them would change the counts of 1 and 2, and losing the place afterwards
    // would miss MWExt.
    const CRDXAllConfigInfo keys = ReadRecord<CRDXAllConfigInfo>(
        L"<c><VMNumber>4799</VMNumber><SoftMenuKeyList><ButtonAssignment><item><Label>k</Label></item></ButtonAssignment>"
        L"</SoftMenuKeyList><ListOfButtonAssignments><ButtonAssignment><item><Label>b1</Label></item><item><Label>b2</Label>"
        L"</item></ButtonAssignment></ListOfButtonAssignments><MWExt>4711</MWExt></c>");
    EXPECT_EQ(keys.SoftMenuKeyList.ButtonAssignment.GetSize(), 1u);
    EXPECT_EQ(keys.ListOfButtonAssignments.ButtonAssignment.GetSize(), 2u);
    EXPECT_EQ(S(keys.VMNumber), "4799");
    EXPECT_EQ(S(keys.MWExt), "4711");
    EXPECT_EQ(ReadRecord<CRDXMaintenanceDataInfo>(L"<m><Other/></m>").GetCount(), 0);
}

// Empty fields are written in different ways: some are left out, some carry a nil mark and some
// become an empty element. The form belongs to the field and not to its type, so a change to one
// writer must not be carried over to the others.
TEST(RDXWriting, ConditionalElementsNilMarksAndEmptyArrays)
{
    const std::wstring phone = WriteRecord(CRDXContactPhone());
    EXPECT_FALSE(Contains(phone, L"Label_1"));
    EXPECT_TRUE(Contains(phone, L"<Label_2 xsi:nil=\"true\"/>"));
    EXPECT_TRUE(Contains(phone, L"<PrefixTelNum xsi:nil=\"true\"/>"));
    const std::wstring contact = WriteRecord(CRDXContact());
    EXPECT_TRUE(Contains(contact, L"<ParentGroup xsi:nil=\"true\"/>"));
    // The mark does not depend on the content: a parent group with text is written with both.
    CRDXContact withParent;
    withParent.ParentGroup = L"x";
    EXPECT_TRUE(Contains(WriteRecord(withParent), L"<ParentGroup xsi:nil=\"true\">x</ParentGroup>"));
    // The open bracket without a closing one rules out every form of the element: filled, empty or
    // marked nil.
    EXPECT_FALSE(Contains(contact, L"<Name"));
    // An empty array is still written, as a closed element whose type attribute declares 0
    // entries.
    EXPECT_TRUE(Contains(contact, L"soapenc:arrayType=\"ns1:ContactPhoneData[0]\"/>"));
    EXPECT_EQ(WriteRecord(CRDXSearchCriteria(), L"q"), L"<q/>\r\n");
    EXPECT_TRUE(Contains(WriteRecord(CRDXSpeedDialEntry()), L"<PrefixTelNum xsi:nil=\"true\"/>"));

    // The fields are set in another order than they are written, and the handle and version stay
    // empty. The comparison of the whole text therefore fixes the order of elements, the leaving
    // out of empty ones and the line ends.
    CRDXDeviceIdentity device;
    device.DeviceVendor = L"Kelvane";
    device.DeviceType = L"softphone";
    device.DeviceModel = L"L";
    EXPECT_EQ(WriteRecord(device, L"Identity"), L"<Identity>\r\n<DeviceType>softphone</DeviceType>\r\n"
                                                L"<DeviceVendor>Kelvane</DeviceVendor>\r\n<DeviceModel>L</DeviceModel>\r\n"
                                                L"</Identity>\r\n");
    // Reading does not depend on the order in which these two elements arrive.
    const CRDXDeviceIdentity versionFirst = ReadRecord<CRDXDeviceIdentity>(
        L"<i><DeviceVersion>2</DeviceVersion><DeviceHandle>h</DeviceHandle></i>");
    EXPECT_EQ(S(versionFirst.DeviceHandle), "h");
    EXPECT_EQ(S(versionFirst.DeviceVersion), "2");

    CRDXIdentity identity;
    identity.Address = L"4711";
    EXPECT_EQ(WriteRecord(identity, L"item"), L"<item>\r\n<Address>4711</Address>\r\n</item>\r\n");
    EXPECT_TRUE(Contains(WriteRecord(CRDXNumberFormatRule()), L"<InterLocation/>\r\n<IntraLocation/>"));

    EXPECT_TRUE(Contains(WriteRecord(CRDXCapabilities()), L"<ServicesList xsi:type=\"soapenc:Array\" "
                                                          L"soapenc:arrayType=\"ns1:ServiceData[0]\"/>"));

    // Adding the same button twice shows that the number comes from the array: the 2 appears both
    // in NoOfElements and in the array type.
    CRDXOneTouchDialListInfo touch;
    CRDXOneTouchButton button;
    button.ButtonLocation = 3;
    button.ReadOnly = true;
    touch.OneTouchDialList.Add(button);
    touch.OneTouchDialList.Add(button);
    const std::wstring touchText = WriteRecord(touch);
    EXPECT_TRUE(Contains(touchText, L"<NoOfElements>2</NoOfElements>\r\n<OneTouchDialList xsi:type=\"soapenc:Array\" "
                                    L"soapenc:arrayType=\"ns1:OneTouchButton[2]\">"));
    // ReadOnly is read but not written, so a button set to true comes back false. A comparison of
    // such a record before and after a round trip would differ.
    EXPECT_FALSE(Contains(touchText, L"ReadOnly"));
    CRDXOneTouchDialListInfo touchBack = ReadRecord<CRDXOneTouchDialListInfo>(touchText);
    ASSERT_EQ(touchBack.GetCount(), 2);
    EXPECT_FALSE(touchBack[0].ReadOnly);
    EXPECT_TRUE(ReadRecord<CRDXOneTouchButton>(L"<b><ReadOnly>TRUE</ReadOnly></b>").ReadOnly);

    // A ringer entry is written in another order than declared and keeps its fields.
    CRDXRingerOnOffData ringer;
    // The record needs filled fields here, as two default records would compare equal even if the
    // reader had mixed up or dropped some.
    RDXFillSample(ringer, 4);
    EXPECT_EQ(ReadRecord<CRDXRingerOnOffData>(WriteRecord(ringer)), ringer);
}

TEST(RDXWriting, AnEmptyConfigurationWritesEveryElementAndReadsBackEqual)
{
    const std::wstring all = WriteRecord(CRDXAllConfigInfo(), L"ConfigInfo");
    // Nothing may be left out of an empty configuration: lists keep their wrapper with an array of
    // 0 entries, and empty texts become closed elements.
    for (const wchar_t* element :
         {L"<VolumeSettings>", L"<ListOfRingerOnOffData>", L"<LinePreferenceInfo>", L"<MWExt/>", L"<AutoAnswer/>",
          L"<ListOfOneTouchDialData>", L"<ListOfButtonAssignments>", L"<SoftMenuKeyList>", L"<DialPlanData>",
          L"<ListOfSpeedDialData>", L"<VMONInfo>", L"<ListOfMaintenanceData>", L"<ListOfTimers>", L"<ListOfIdentities>",
          L"<ListOfNumberFormatRules>", L"<VMNumber/>", L"ns1:RingerOnOffData[0]", L"ns1:OneTouchButton[0]",
          L"ns1:ButtonData[0]", L"xsd:string[0]", L"ns1:SpeedDialEntry[0]", L"ns1:MaintenanceData[0]", L"ns1:Timer[0]",
          L"ns1:CRDXIdentity[0]", L"ns1:CRDXNumberFormatRule[0]"})
        EXPECT_TRUE(Contains(all, element)) << S(Utils::CStringW(element));
    EXPECT_EQ(ReadRecord<CRDXAllConfigInfo>(all), CRDXAllConfigInfo());
    // This record writes its two timers between the ringer list and the line preference, with 0 as
    // the default, where the timer responses use -1.
    const std::wstring second = WriteRecord(CRDXConfigInfo(), L"ConfigInfo");
    EXPECT_TRUE(Contains(second, L"</ListOfRingerOnOffData>\r\n<ResvTimer>0</ResvTimer>\r\n<ExpIntVal>0</ExpIntVal>\r\n"
                                 L"<LinePreferenceInfo>"));
    EXPECT_EQ(ReadRecord<CRDXConfigInfo>(second), CRDXConfigInfo());

    // AlternateAddresses comes twice, once marked nil and once empty. Neither adds an entry, and
    // neither stops the reader from reaching the City and Zip that follow.
    CRDXSearchResult result = ReadRecord<CRDXSearchResult>(
        L"<r><AlternateAddresses xsi:nil=\"true\"/><City>Bath</City><AlternateAddresses/><Zip>BA1</Zip></r>");
    EXPECT_EQ(result.AlternateAddresses.GetSize(), 0u);
    EXPECT_EQ(S(result.City), "Bath");
    EXPECT_EQ(S(result.Zip), "BA1");
    EXPECT_EQ(result.SearchIndex, 0); // the value chosen where the answer gives none
}

TEST(RDXRequests, UserTextsReachTheBodyOnlyEscaped)
{
    AddContactRequest request;
    request.Handle = L"alice@example.com";
    request.Contact.Address = L"bob@example.com";
    // Written without escaping, this name would close its own element and add an IsBuddy of true
    // to the contact.
    request.Contact.Name = L"x</Name><IsBuddy>true</IsBuddy><Name>";
    request.Contact.Notes = L"a & b <c> \"d\" 'e'";
    request.SetNamespace(L"urn:rdx-profile");
    const Utils::CStringW text = request.Serialize();
    XML::CMarkup reader;
    ASSERT_TRUE(reader.SetDoc(text));
    // The steps go from the root to its first child and on to that child's first child, the
    // operation. Each one depends on the position left by the one before, and the chain stops at
    // the first level that is absent.
    ASSERT_TRUE(reader.FindElem() && reader.IntoElem() && reader.FindElem() && reader.IntoElem() && reader.FindElem());
    reader.IntoElem();
    ASSERT_TRUE(reader.FindElem(L"Contact"));
    CRDXContact read;
    read.Deserialize(reader);
    EXPECT_EQ(S(read.Name), S(request.Contact.Name));
    EXPECT_EQ(S(read.Notes), S(request.Contact.Notes));
    // Both flags are tested together because "ignore" alone already sets IsBuddySet on reading;
    // only a true value would show that the name had leaked into the markup.
    EXPECT_FALSE(read.IsBuddySet && read.IsBuddy);

    // Python reads the same text as a second parser, so an escaping mistake shared by the writer
    // and CMarkup would still show.
    TempDir dir;
    const std::string file = dir.Write("add.xml", Utf8(text));
    const PythonResult outline = Python("outline '" + file + "'");
    EXPECT_NE(outline.out.find("Name - 0 - 'x</Name><IsBuddy>true</IsBuddy><Name>'"), std::string::npos) << outline.out;
    EXPECT_NE(outline.out.find("IsBuddy - 0 - 'ignore'"), std::string::npos) << outline.out;
}

TEST(RDXRequests, VolumeUploadCopiesWriteTheSame)
{
    SetVolumeSettingsRequest pending;
    pending.SetNamespace(L"urn:rdx-profile");
    pending.Handle = L"alice@example.com";
    pending.SpeakerVolume = 6;
    const SetVolumeSettingsRequest copy = pending;
    // Copies a copy and compares the written text, so a field lost by the copy constructor shows
    // up in what would be sent.
    EXPECT_EQ(S(SetVolumeSettingsRequest(copy).Serialize()), S(pending.Serialize()));
    // Volumes that were not set are written as -1 rather than left out, so the upload always
    // carries all four.
    EXPECT_TRUE(Contains(std::wstring(pending.Serialize().GetBuffer()),
                         L"<VolumeSettings>\r\n<RingerVolume>-1</RingerVolume>\r\n<ReceiverVolume>-1</ReceiverVolume>\r\n"
                         L"<SpeakerVolume>6</SpeakerVolume>\r\n<RingerCadence>-1</RingerCadence>\r\n</VolumeSettings>"));

    // The device-data and terminal requests read their own form back.
    const auto readsBack = [](auto request) {
        RDXFillSample(request, 2);
        decltype(request) back;
        back.Deserialize(request.Serialize());
        return back == request;
    };
    EXPECT_TRUE(readsBack(GetDeviceDataRequest()));
    EXPECT_TRUE(readsBack(SetDeviceDataRequest()));
    EXPECT_TRUE(readsBack(DeleteDeviceDataRequest()));
    EXPECT_TRUE(readsBack(SetTerminalInformationRequest()));
    // Empty terminal fields are written as empty elements, in this order, and not dropped.
    SetTerminalInformationRequest terminal;
    const std::wstring empty(terminal.Serialize().GetBuffer());
    EXPECT_TRUE(Contains(empty, L"<TerminalInformation>\r\n<Vendor/>\r\n<PhoneType/>\r\n<ProgramVersion/>\r\n"
                                L"<MacAddress/>\r\n</TerminalInformation>"));
}

TEST(RDXRecords, CopiesShareNothingWithTheirSource)
{
    CRDXAllConfigInfo source;
    RDXFillSample(source, 1);
    CRDXAllConfigInfo copy = source;
    ASSERT_EQ(copy, source);
    // The three changes reach different depths: an array inside an array's element, an array of
    // texts and a record in an array. Storage shared at any of these places would show in the
    // source.
    copy.ListOfButtonAssignments[0].FNUInfo[0].Parameter = L"changed";
    copy.DialPlanData.DialPlan[1] = L"changed";
    copy.ListOfIdentities[0].Address = L"changed";
    // Compared with the exact sample text, so the source has to be unchanged and not merely
    // different from "changed".
    EXPECT_EQ(S(source.ListOfButtonAssignments[0].FNUInfo[0].Parameter), "Parameter <&>3");
    EXPECT_NE(S(source.DialPlanData.DialPlan[1]), "changed");
    EXPECT_NE(S(source.ListOfIdentities[0].Address), "changed");
    CRDXAllConfigInfo assigned;
    // Assignment is checked apart from copy construction, as a class may define the two
    // separately.
    assigned = source;
    EXPECT_EQ(assigned, source);
    // Shows that the comparison looks into the nested lists; if it did not, the equalities above
    // would prove little.
    EXPECT_FALSE(copy == source);
}
