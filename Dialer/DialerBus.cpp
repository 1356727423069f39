#include "Dialer/DialerBus.h"

#include <cstring>
#include <syslog.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "Dialer/DialerLog.h"
#include "Dialer/TelLink.h"

namespace Dialer {

namespace {

constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";
constexpr const char* kFinishingError = "com.kelvane.Orsavel.Dialer.Error.Finishing";

std::string Reason(const sd_bus_error& error, int r)
{
    return error.message != nullptr ? error.message : std::strerror(-r);
}

} // namespace

std::unique_ptr<DialerBus> DialerBus::open(std::string* why)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        if (why != nullptr)
            *why = std::strerror(-r);
        return nullptr;
    }
    return std::unique_ptr<DialerBus>(new DialerBus(bus));
}

DialerBus::~DialerBus()
{
    sd_bus_slot_unref(m_pWatch);
    sd_bus_slot_unref(m_pObject);
    sd_bus_flush_close_unref(m_pBus);
}

bool DialerBus::serve(NumberHandler handler)
{
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES("Dial", "s", SD_BUS_PARAM(PhoneNumber), "", , &DialerBus::OnDial,
                                 SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    m_Handler = std::move(handler);
    return sd_bus_add_object_vtable(m_pBus, &m_pObject, kObjectPath, kInterface, vtable, this) >= 0;
}

int DialerBus::OnDial(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<DialerBus*>(userdata);
    // Only the user's own programs hand numbers over; the session bus may admit others.
    sd_bus_creds* creds = nullptr;
    uid_t uid = uid_t(-1);
    int r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &creds);
    if (r >= 0)
        r = sd_bus_creds_get_euid(creds, &uid);
    sd_bus_creds_unref(creds);
    if (r < 0 || uid != ::geteuid()) {
        logLine(LOG_WARNING, "Refused a number handed over by a program of another user.");
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only the user's own programs may dial");
    }
    const char* number = nullptr;
    r = sd_bus_message_read(m, "s", &number);
    if (r < 0)
        return r;
    if (!isAcceptableNumber(number)) {
        logLine(LOG_WARNING, "Refused a number handed over that is not a phone number.");
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Not a phone number");
    }
    if (self->m_bFinishing)
        return sd_bus_error_set(error, kFinishingError, "The helper is ending; start again");
    if (self->m_Handler)
        self->m_Handler(number);
    return sd_bus_reply_method_return(m, "");
}

DialerBus::Name DialerBus::requestName(std::string* why)
{
    int r = sd_bus_request_name(m_pBus, kBusName, 0);
    if (r >= 0 || r == -EALREADY)
        return Name::Owned;
    if (r == -EEXIST)
        return Name::Taken;
    if (why != nullptr)
        *why = std::strerror(-r);
    return Name::Failed;
}

void DialerBus::finish()
{
    m_bFinishing = true;
    sd_bus_release_name(m_pBus, kBusName);
    // What reached the name before it was given back is queued here by now.
    process();
    sd_bus_flush(m_pBus);
}

bool DialerBus::watchApplication(std::function<void()> appeared)
{
    m_Appeared = std::move(appeared);
    // Only the bus driver's own report counts: the daemon sets the sender, no peer can forge it.
    std::string rule = std::string("type='signal',sender='") + kDriver + "',path='" + kDriverPath + "',interface='" +
                       kDriver + "',member='NameOwnerChanged',arg0='" + kApplicationBusName + "'";
    return sd_bus_add_match(m_pBus, &m_pWatch, rule.c_str(), &DialerBus::OnNameOwnerChanged, this) >= 0;
}

int DialerBus::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<DialerBus*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sender == nullptr || std::strcmp(sender, kDriver) != 0 ||
        sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0)
        return 0;
    if (std::strcmp(name, kApplicationBusName) == 0 && newOwner[0] != '\0' && self->m_Appeared)
        self->m_Appeared();
    return 0;
}

bool DialerBus::applicationHasOwner(bool* failed)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    int r = sd_bus_call_method(m_pBus, kDriver, kDriverPath, kDriver, "NameHasOwner", &error, &reply, "s",
                               kApplicationBusName);
    if (r >= 0)
        r = sd_bus_message_read(reply, "b", &owned);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    *failed = r < 0;
    return r >= 0 && owned != 0;
}

bool DialerBus::postDial(const std::string& number, const std::string& name, std::string* why)
{
    return Call(kApplicationBusName, kApplicationObjectPath, kApplicationInterface, "ss", number, &name, why);
}

bool DialerBus::handOver(const std::string& number, std::string* why)
{
    return Call(kBusName, kObjectPath, kInterface, "s", number, nullptr, why);
}

bool DialerBus::Call(const char* destination, const char* path, const char* interface, const char* signature,
                     const std::string& number, const std::string* name, std::string* why)
{
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(m_pBus, &m, destination, path, interface, "Dial");
    if (r >= 0)
        r = name != nullptr ? sd_bus_message_append(m, signature, number.c_str(), name->c_str())
                            : sd_bus_message_append(m, signature, number.c_str());
    if (r >= 0)
        r = sd_bus_call(m_pBus, m, kAnswerTimeoutMicroseconds, &error, &reply);
    if (r < 0 && why != nullptr)
        *why = Reason(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return r >= 0;
}

bool DialerBus::process()
{
    int r;
    while ((r = sd_bus_process(m_pBus, nullptr)) > 0) {
    }
    return r >= 0;
}

bool DialerBus::wait(uint64_t timeoutMicroseconds) { return sd_bus_wait(m_pBus, timeoutMicroseconds) >= 0; }

} // namespace Dialer
