// The SDP body of a SIP message: the session description with its fields, time and media
// descriptions, read from and written into the message's own store.
#pragma once

#include "com/kelvane/sip/message/Content.h"
#include "com/kelvane/sip/sdp/AttributeField.h"
#include "com/kelvane/sip/sdp/MediaDescription.h"
#include "com/kelvane/sip/sdp/SdpField.h"
#include "com/kelvane/sip/sdp/TimeDescription.h"

namespace com::kelvane::sip {

class SessionDescription : public Content {
public:
    enum ConferenceType : uint8_t { NONE = 0, BROADCAST, MEETING, MODERATED, TEST, H332, CONFERENCE_COUNT };
    static char const* const ConferenceTypes[CONFERENCE_COUNT];

    explicit SessionDescription(_Message* aOwner);
    // A new description in the message's store; attaches nothing to the message.
    static SessionDescription* Create(_Message* aMessage);

    // 1 on success, 0 on failure. A description that cannot be read whole (a line
    // letter outside the model's syntax, or a store without room) is left empty.
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    Content* CopyTo(_Message* aTarget) override;
    Content* FromWire() override;
    Content* ToWire() override;
    long getContentLength() override { return 0; }
    void setContentLength(long) override {}
    int isEmpty() override { return m_sessionName.isSet() ? 0 : 1; }
    void Clear() override;

    TimeDescription* createTimeDescription();
    MediaDescription* createMediaDescription();
    BandwidthField* createBandwidth();
    EMailField* createEMail();
    PhoneField* createPhone();
    ZoneField* createZone();
    AttributeField* createAttribute();
    RawLineField* addRawLine(SubStr const& aLine);
    int addAttribute(char const* aName, char const* aValue);
    string8 getAttribute(char const* aName) const;
    BandwidthField* getBandwidth(char const* aName) const;
    void removeBandwidth(char const* aName);

    OriginField& getOrigin() { return m_origin; }
    ConnectionField& getConnection() { return m_connection; }
    KeyField& getKey() { return m_key; }
    KvfAttribute& getKvf() { return m_kvf; }
    SessionNameField& getSessionNameField() { return m_sessionName; }
    InformationField& getInformation() { return m_information; }
    URIField& getURI() { return m_uri; }
    void setVersion(long aVersion) { m_version = (int32_t)aVersion; }
    long getVersion() const { return m_version; }
    int setSessionName(char const* aName) { return m_sessionName.setSessionName(aName); }
    string8 getSessionName() const { return m_sessionName.getSessionName(); }
    void setDirection(Direction aDirection) { m_direction = aDirection; }
    Direction getDirection() const { return m_direction; }
    void setConference(ConferenceType aType) { m_conference = aType; }
    ConferenceType getConference() const { return m_conference; }
    Charset getSdpCharset() const { return m_charset; }
    void setSdpCharset(Charset aCharset) { m_charset = aCharset; }
    ISOLang& getLang() { return m_lang; }
    ISOLang& getSdpLang() { return m_sdplang; }
    int setTool(SubStr const& aText) { return setText(m_tool, aText); }
    int setKeywords(SubStr const& aText) { return setText(m_keywords, aText); }
    int setCategory(SubStr const& aText) { return setText(m_category, aText); }
    int setCreq(SubStr const& aText) { return setText(m_creq, aText); }
    int setCsup(SubStr const& aText) { return setText(m_csup, aText); }
    string8 getTool() const { return string8(m_tool); }
    string8 getKeywords() const { return string8(m_keywords); }
    string8 getCategory() const { return string8(m_category); }
    string8 getCreq() const { return string8(m_creq); }
    string8 getCsup() const { return string8(m_csup); }

    MediaDescription* getCurrentMediaDescription() const { return m_currentMedia; }
    long getBandwidthCount() const { return m_bandwidths.getCount(); }
    BandwidthField* getBandwidth(long aIndex) const { return m_bandwidths.Item(aIndex); }
    long getMediaDescriptionCount() const { return m_media.getCount(); }
    MediaDescription* getMediaDescription(long aIndex) const { return m_media.Item(aIndex); }
    long getTimeDescriptionCount() const { return m_times.getCount(); }
    TimeDescription* getTimeDescription(long aIndex) const { return m_times.Item(aIndex); }
    long getZoneCount() const { return m_zones.getCount(); }
    ZoneField* getZone(long aIndex) const { return m_zones.Item(aIndex); }
    long getEMailCount() const { return m_emails.getCount(); }
    EMailField* getEMail(long aIndex) const { return m_emails.Item(aIndex); }
    long getPhoneCount() const { return m_phones.getCount(); }
    PhoneField* getPhone(long aIndex) const { return m_phones.Item(aIndex); }
    long getAttributeCount() const { return m_attributes.getCount(); }
    AttributeField* getAttribute(long aIndex) const { return m_attributes.Item(aIndex); }
    long getRawLineCount() const { return m_rawLines.getCount(); }
    RawLineField* getRawLine(long aIndex) const { return m_rawLines.Item(aIndex); }

private:
    // One value of a line of letter aLetter: 1 taken, 0 refused (the rest of the line is
    // skipped), -1 the body is refused (a value that would be lost or written otherwise,
    // or a list at its bound).
    int parseValue(Parser& aParser, char aLetter, CodecLookup& aCodecs);
    int setText(rstring& aText, SubStr const& aValue);
    // Back to the state of a new description (the body's media and part headers stay).
    void reset();
    void bindFields();

    TimeDescription* m_currentTime = nullptr;
    MediaDescription* m_currentMedia = nullptr;
    int32_t m_version = 0;
    // The last line was read without its line end (the CR LF before a multipart
    // delimiter belongs to the delimiter): it is written back without one.
    bool m_openEnd = false;
    Charset m_charset;
    ISOLang m_sdplang;
    ISOLang m_lang;
    Direction m_direction;
    ConferenceType m_conference = NONE;
    rstring m_tool;
    rstring m_keywords;
    rstring m_category;
    SessionNameField m_sessionName;
    InformationField m_information;
    OriginField m_origin;
    URIField m_uri;
    ConnectionField m_connection;
    KeyField m_key;
    RStoreVector<ZoneField> m_zones;
    RStoreVector<EMailField> m_emails;
    RStoreVector<PhoneField> m_phones;
    RStoreVector<BandwidthField> m_bandwidths;
    RStoreVector<AttributeField> m_attributes;
    RStoreVector<TimeDescription> m_times;
    RStoreVector<MediaDescription> m_media;
    RStoreVector<RawLineField> m_rawLines;
    rstring m_creq;
    rstring m_csup;
    KvfAttribute m_kvf;
};

} // namespace com::kelvane::sip
