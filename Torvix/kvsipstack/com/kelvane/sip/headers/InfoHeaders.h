// Headers whose value is a URI with parameters: Alert-Info, Call-Info, Error-Info.
#pragma once

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/headers/URI.h"

namespace com::kelvane::sip {

class InfoURIHeader : public ParamHeader {
public:
    InfoURIHeader(RStore* aStore, Type aType) : ParamHeader(aStore, aType, 2), m_uri(static_cast<RStoreBase*>(aStore)) {}
    URI& getURI() { return m_uri; }
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    URI m_uri;
};

class AlertInfoHeader : public InfoURIHeader {
public:
    explicit AlertInfoHeader(RStore* aStore) : InfoURIHeader(aStore, ALERT_INFO) {}
    KelvaneAlert getKelvaneAlert() const { return m_alert; }
    void setKelvaneAlert(KelvaneAlert aAlert) { m_alert = aAlert; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;

private:
    KelvaneAlert m_alert;
};

class CallInfoHeader : public InfoURIHeader {
public:
    explicit CallInfoHeader(RStore* aStore) : InfoURIHeader(aStore, CALL_INFO) {}
    Purpose getPurpose() const { return m_purpose; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;

private:
    Purpose m_purpose;
};

class ErrorInfoHeader : public InfoURIHeader {
public:
    explicit ErrorInfoHeader(RStore* aStore) : InfoURIHeader(aStore, ERROR_INFO) {}
    URI getErrorInfo() const { return m_uri; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
};

} // namespace com::kelvane::sip
