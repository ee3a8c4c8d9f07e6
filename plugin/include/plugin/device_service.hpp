#pragma once
// The shape of a device service of the scripting object. Each service lives in a file of its
// own: it registers itself with a static ServiceRegistration, and every scripting object then
// makes one of it, which binds the script names it answers and stops its threads and devices
// in shutdown(). The names themselves, their order and argument counts are the script
// interface's (script_interface.hpp); a name that no service binds answers as with no device.
#include <memory>
#include <string>
#include <vector>

#include "qv/npapi/framework.hpp"

namespace qelvanto {

class qelvantopluginAPI;

class DeviceService {
public:
    virtual ~DeviceService() = default;
    // The scripting object's shutdown step, on the browser's thread, before the page's object
    // goes: stop and join the service's threads, release its devices. Services shut down in
    // the reverse order of their making; nothing of a service is called after its shutdown.
    virtual void shutdown() {}
};

// What a service binds while it is made. Binding a name that is not the interface's, or one
// already bound, is a programming error (std::logic_error at construction).
class ServiceBinder {
public:
    virtual ~ServiceBinder() = default;
    virtual void method(const std::string& name, fb::JSAPI::Method fn) = 0;
    virtual void property(const std::string& name, fb::JSAPI::Getter get) = 0;
};

using ServiceFactory = std::unique_ptr<DeviceService> (*)(qelvantopluginAPI& api, ServiceBinder& bind);

// A static object of this type in a service's file adds the service to every scripting object
// made afterwards. Services are made in the order of their names, so that the order does not
// depend on how the files were linked.
struct ServiceRegistration {
    ServiceRegistration(const char* name, ServiceFactory make);
};

struct RegisteredService {
    const char* name;
    ServiceFactory make;
};
// Every registered service, ordered by name.
std::vector<RegisteredService> registered_services();

}  // namespace qelvanto
