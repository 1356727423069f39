/*
 * Gives the certificate code a device to run on and lets a test wait for the events it sends.
 * Device points the process-wide readers at its own folder and fields, and its destructor clears
 * those settings and deletes the folder. Events runs a bus listener whose callback records each
 * event type under a mutex and wakes WaitFor(), so tests can block on a result instead of
 * sleeping.
 */
#pragma once
// What the enrolment and task tests share: a temporary installation folder with the device
// identity, and a collector of the task's network-status events from the message bus.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../peers/tls/TlsTestSupport.h"
#include "CertEnroll.h"
#include "CertFiles.h"
#include "CertMgr.h"
#include "CertState.h"
#include "CertTask.h"
#include "ServerIdentity.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Devices.h"

namespace TaskTest {

// The installation folder, serial number and MAC address the certificate code reads.
class Device {
public:
    Device()
    {
        m_strFolder = TlsTest::TempFolder();
        cmt_reset_PhoneIdentity();
        cmt_SetInstallPathReader([this] { return m_strFolder; });
        cmt_SetParameterReader([this](int id, std::string& value) {
            if (id == 7)
                value = serial;
            else if (id == 10)
                value = mac;
            else
                return false;
            return true;
        });
        cmt_SetState(CMT_STATE_HOLD);
    }
    ~Device()
    {
        cmt_release_resources();
        cmt_SetCAFingerprint("");
        cmt_SetChallengePassword("n/a");
        cmt_CleanupHTTPProxy();
        cmt_CleanupHTTPExceptionDomains();
        cmt_SetInstallPathReader(nullptr);
        cmt_SetParameterReader(nullptr);
        cmt_reset_PhoneIdentity();
        (void)!system(("rm -rf '" + m_strFolder + "'").c_str());
    }
    // The readers capture the address of this object, so a copy would not be the device that the
    // code reads, and its destructor would delete the folder too early.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    std::string Certs(const std::string& name) const { return m_strFolder + "/certs/" + name; }

    std::string serial = "SN0042";
    std::string mac = "00AABBCCDDEE";

private:
    std::string m_strFolder;
};

// The types of the network-status events seen on the bus.
class Events : public IMessageListenerObserver {
public:
    Events()
    {
        Utils::CArray<int> list;
        list.Add(Msg::ctNET);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(list);
        m_Listener.SetName(L"tCertEvents");
        m_Listener.Run();
    }
    // The listener is declared first and so destroyed last. It has to end here, while the mutex
    // and the list its callback uses still exist.
    ~Events() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        const auto* event = dynamic_cast<const Msg::CNetworkStatusEvent*>(message);
        if (event == nullptr)
            return;
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::string type;
        for (const wchar_t* p = static_cast<const wchar_t*>(event->type); *p != L'\0'; ++p)
            type += static_cast<char>(*p);
        m_Types.push_back(type);
        m_Changed.notify_all();
    }
    // Looks through everything seen since construction, so an event that arrived before the call
    // counts too, and a second one of the same type cannot be told apart. Answers false when the
    // limit passes.
    bool WaitFor(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] {
            for (const auto& seen : m_Types)
                if (seen == type)
                    return true;
            return false;
        });
    }
    std::vector<std::string> Types()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Types;
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Types;
};

} // namespace TaskTest
