// The script interface's table and the list of device services.
#include "plugin/script_interface.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "plugin/device_service.hpp"

namespace qelvanto {

namespace {

constexpr const char* kEvents[] = {"onmessagealert",     "onphonecallalert", "oninputpassword",
                                   "oncomsumecompleted", "ondecodesuccess",  "onreadcompleted",
                                   "onreadidcardcompleted"};

constexpr ScriptMethod kMethods[] = {
    {"OnKeyDown", 1, Absent::Nothing},
    {"Autodial", 1, Absent::Nothing},
    {"GetHmacMd5Code", 1, Absent::Zero},
    {"GetSoftHmacMd5", 2, Absent::Zero},
    {"PrintUrl", 1, Absent::Nothing},
    {"StartDecode", 0, Absent::False},
    {"ContinueDecode", 0, Absent::False},
    {"StopDecode", 0, Absent::Nothing},
    {"ClientSetting", 0, Absent::Nothing},
    {"CardTrans", 2, Absent::Nothing},
    {"CancelTrans", 2, Absent::Nothing},
    {"OpenTLink", 0, Absent::False},
    {"VisualCardIn", 0, Absent::False},
    {"ReadVisualCard", 0, Absent::False},
    {"WriteVisualCard", 1, Absent::False},
    {"WaitForCardAndWriteCard", 1, Absent::False},
    {"VisualCardOut", 0, Absent::Nothing},
    {"OpenIExplore", 1, Absent::Nothing},
    {"ReadIdCardCode", 0, Absent::False},
    {"ReadIdCardPhoto", 0, Absent::False},
    {"ReadIdCardInfo", 0, Absent::False},
    {"StopReadIdCard", 0, Absent::Nothing},
};

constexpr ScriptProperty kProperties[] = {
    {"GetUsbKeySN", Absent::Zero},
    {"GetLineState", Absent::Zero},
    {"GetVersion", Absent::Zero},
};

std::mutex& services_mutex() {
    static std::mutex m;
    return m;
}
std::vector<RegisteredService>& services() {
    static std::vector<RegisteredService> list;
    return list;
}

}  // namespace

fb::Variant absent_answer(Absent a) {
    switch (a) {
    case Absent::False: return fb::Variant(false);
    case Absent::Zero: return fb::Variant("0");
    case Absent::Nothing: break;
    }
    return fb::Variant();
}

std::span<const char* const> script_events() { return kEvents; }
std::span<const ScriptMethod> script_methods() { return kMethods; }
std::span<const ScriptProperty> script_properties() { return kProperties; }

ServiceRegistration::ServiceRegistration(const char* name, ServiceFactory make) {
    std::lock_guard<std::mutex> lk(services_mutex());
    services().push_back(RegisteredService{name, make});
}

std::vector<RegisteredService> registered_services() {
    std::lock_guard<std::mutex> lk(services_mutex());
    std::vector<RegisteredService> list = services();
    std::sort(list.begin(), list.end(),
              [](const RegisteredService& a, const RegisteredService& b) { return std::strcmp(a.name, b.name) < 0; });
    return list;
}

}  // namespace qelvanto
