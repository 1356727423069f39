#pragma once
// Turns the line library's line events into signal events for the adaptor.

#include "adaptor/signal/nqsip/UAAdaptorInterfaces.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "external/nqsip/Source/Appl/Common/LineAppEvents.h"

class CUAEventHandler : public CLineAppEventHandler {
public:
    CUAEventHandler(IUAEventHandlerObserver* observer, IUAAdaptorHelper* helper, int signalMgrId);
    ~CUAEventHandler() override = default;

    int OnRegisterResponse(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRegisterRedirect(char* eventName, int eventType, char* data, int dataLength) override;

    // Appends the ","-separated values of text; false for an empty text.
    static bool LoadStringArray(const char* text, Utils::CArray<Utils::CStringW>& values);

private:
    IUAEventHandlerObserver* m_pObserver;
    IUAAdaptorHelper* m_pHelper;
    int m_nSignalMgrId;
};
