// The identity-card reader as a device service: ReadIdCardCode, ReadIdCardPhoto and
// ReadIdCardInfo start a read on a worker that waits for a card on the reader (termb.so in the
// plug-in's folder), reads it, closes the reader and fires onreadidcardcompleted;
// StopReadIdCard ends a waiting read.
//
// The reader is one per process: one read runs at a time, claimed when the request is taken
// and released when its worker has closed the reader. A stop cancels the running read through
// that read's own token and waits (bounded) for its worker to let the reader go, so that a new
// request right after it starts cleanly instead of sharing the reader with the old loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/termb.h"
#include "plugin/base64.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/script_text.hpp"
#include "qv/clock.hpp"
#include "qv/dynlib.hpp"
#include "qv/ini.hpp"
#include "qv/text.hpp"

namespace qelvanto {

namespace {

constexpr int kTries = 100;
constexpr qv::Ms kTryInterval{50};
// What a stop waits for the running loop at most: one Authenticate call and one interval.
constexpr qv::Ms kAuthenticateAllowance{2000};

// Field buffers as the reader is given them, in bytes.
constexpr int kIdCodeSize = 36, kNameSize = 31, kSexSize = 3, kNationSize = 5, kBirthdaySize = 17,
              kAddressSize = 71, kPhotoSize = 38912;

enum class Kind { Code, Photo, Info };

// termb's entry points, bound once when the library is first loaded.
struct Termb {
    decltype(&::InitComm) InitComm = nullptr;
    decltype(&::CloseComm) CloseComm = nullptr;
    decltype(&::Authenticate) Authenticate = nullptr;
    decltype(&::Read_Content) Read_Content = nullptr;
    decltype(&::GetPeopleIDCode) GetPeopleIDCode = nullptr;
    decltype(&::GetPeopleName) GetPeopleName = nullptr;
    decltype(&::GetPeopleSex) GetPeopleSex = nullptr;
    decltype(&::GetPeopleNation) GetPeopleNation = nullptr;
    decltype(&::GetPeopleBirthday) GetPeopleBirthday = nullptr;
    decltype(&::GetPeopleAddress) GetPeopleAddress = nullptr;
    decltype(&::GetPhotoBMP) GetPhotoBMP = nullptr;
};

// The library stays loaded once loaded; a failed load is tried again by the next request.
const Termb* termb() {
    static std::mutex m;
    static qv::DynLib lib;
    static Termb fns;
    std::lock_guard<std::mutex> lk(m);
    if (!lib.loaded()) {
        if (!lib.open(GetModuleDirectory() + "termb.so", true)) {
            std::fprintf(stderr, "identity card: %s\n", lib.error().c_str());
            return nullptr;
        }
        fns.InitComm = lib.function<decltype(::InitComm)>("InitComm");
        fns.CloseComm = lib.function<decltype(::CloseComm)>("CloseComm");
        fns.Authenticate = lib.function<decltype(::Authenticate)>("Authenticate");
        fns.Read_Content = lib.function<decltype(::Read_Content)>("Read_Content");
        fns.GetPeopleIDCode = lib.function<decltype(::GetPeopleIDCode)>("GetPeopleIDCode");
        fns.GetPeopleName = lib.function<decltype(::GetPeopleName)>("GetPeopleName");
        fns.GetPeopleSex = lib.function<decltype(::GetPeopleSex)>("GetPeopleSex");
        fns.GetPeopleNation = lib.function<decltype(::GetPeopleNation)>("GetPeopleNation");
        fns.GetPeopleBirthday = lib.function<decltype(::GetPeopleBirthday)>("GetPeopleBirthday");
        fns.GetPeopleAddress = lib.function<decltype(::GetPeopleAddress)>("GetPeopleAddress");
        fns.GetPhotoBMP = lib.function<decltype(::GetPhotoBMP)>("GetPhotoBMP");
    }
    if (!fns.InitComm) {
        std::fprintf(stderr, "identity card: termb.so has no InitComm\n");
        return nullptr;
    }
    return &fns;
}

// The one read of the process.
struct Reading {
    std::atomic<bool> busy{false};  // claimed by a request, released once its reader is closed
    std::mutex m;
    std::condition_variable_any cv;          // wakes a waiting loop and a stop
    std::shared_ptr<std::atomic<bool>> token;  // the running read's cancel token
    const void* owner = nullptr;              // the service whose read runs
};

Reading& reading() {
    static Reading r;
    return r;
}

void release_reader() {
    Reading& r = reading();
    {
        std::lock_guard<std::mutex> lk(r.m);
        r.token.reset();
        r.owner = nullptr;
        r.busy.store(false);
    }
    r.cv.notify_all();
}

// A field copied into a buffer with room beyond the size the reader is told, cut at what it
// reports and at the size; a missing entry point reads as an empty field.
std::string field(int (*get)(char*, int), int size) {
    if (!get) return {};
    std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
    const int n = std::clamp(get(buf.data(), size), 0, size);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// A card's text for the page: UTF-8, safe inside a script string literal.
std::string page_text(const std::string& gbk) { return escape_script_string(qv::gbk_to_utf8(gbk)); }

std::string info_text(const Termb& t) {
    const std::string name = field(t.GetPeopleName, kNameSize);
    const std::string sex = field(t.GetPeopleSex, kSexSize);
    const std::string nation = field(t.GetPeopleNation, kNationSize);
    const std::string birthday = field(t.GetPeopleBirthday, kBirthdaySize);
    const std::string address = field(t.GetPeopleAddress, kAddressSize);
    const std::string id = page_text(field(t.GetPeopleIDCode, kIdCodeSize));
    const std::string photo = field(t.GetPhotoBMP, kPhotoSize);
    auto part = [&](size_t pos, size_t n) { return page_text(birthday.substr(std::min(pos, birthday.size()), n)); };

    std::string s = "{ ";
    auto pair = [&](const char* key, const std::string& value) { s += key + (":'" + value + "',"); };
    pair("CardId", id);
    pair("TrueName", page_text(name));
    pair("Sex", sex == "\xC4\xD0" ? "1" : "2");  // GBK "男"
    pair("Nation", page_text(nation));
    pair("Birthday", part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2));
    pair("Address", page_text(address));
    pair("IdCard", id);
    pair("MemberPhoto", base64_encode(photo.data(), photo.size()));
    s += "}";
    return s;
}

class IdCardService final : public DeviceService {
public:
    explicit IdCardService(qelvantopluginAPI& api) : api_(api) {}

    bool start(Kind kind) {
        const int port = qv::ini_get_int(ConfigPath(), "Parameter", "IdCardPortName", 1001);
        Reading& r = reading();
        bool idle = false;
        if (!r.busy.compare_exchange_strong(idle, true)) return false;
        const Termb* t = termb();
        if (!t) {
            release_reader();
            return false;
        }
        if (t->InitComm(port) < 0) {
            if (t->CloseComm) t->CloseComm();
            release_reader();
            return false;
        }
        auto token = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lk(r.m);
            r.token = token;
            r.owner = this;
        }
        try {
            api_.start_worker([this, kind, t, token](std::stop_token st) {
                std::string text;
                try {
                    text = run(kind, *t, *token, st);
                } catch (...) {
                    std::fprintf(stderr, "identity card: the read failed inside\n");
                }
                // The reader is free before the page hears of the card, so that the page may
                // start the next read at once.
                release_reader();
                if (!text.empty()) IdCardCompletion(&api_, text);
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "identity card: no worker: %s\n", e.what());
            if (t->CloseComm) t->CloseComm();
            release_reader();
            return false;
        }
        return true;
    }

    void stop() { cancel(nullptr); }

    void shutdown() override { cancel(this); }

private:
    // Cancels the running read (only this service's when owner is given) and waits, bounded,
    // until its worker has let the reader go.
    void cancel(const void* owner) {
        Reading& r = reading();
        std::unique_lock<std::mutex> lk(r.m);
        std::shared_ptr<std::atomic<bool>> token = r.token;
        if (!token || (owner && r.owner != owner)) return;
        token->store(true);
        r.cv.notify_all();
        r.cv.wait_for(lk, qv::clock().real(kAuthenticateAllowance + kTryInterval),
                      [&] { return r.token != token; });
    }

    // Waits for a card; false when none came within the tries or the read was cancelled.
    bool wait_for_card(const Termb& t, const std::atomic<bool>& cancelled, std::stop_token st) {
        Reading& r = reading();
        for (int i = 0; i < kTries; ++i) {
            if (cancelled.load() || st.stop_requested()) return false;
            if (t.Authenticate && t.Authenticate() >= 0 && t.Read_Content && t.Read_Content(1) >= 0) return true;
            std::unique_lock<std::mutex> lk(r.m);
            r.cv.wait_for(lk, st, qv::clock().real(kTryInterval), [&] { return cancelled.load(); });
        }
        return false;
    }

    // The event's text of a card that was read ("" for none); the reader is closed at the end.
    std::string run(Kind kind, const Termb& t, const std::atomic<bool>& cancelled, std::stop_token st) {
        const bool found = wait_for_card(t, cancelled, st);
        std::string text;
        if (found) {
            switch (kind) {
            case Kind::Code: text = page_text(field(t.GetPeopleIDCode, kIdCodeSize)); break;
            case Kind::Photo: {
                const std::string photo = field(t.GetPhotoBMP, kPhotoSize);
                text = base64_encode(photo.data(), photo.size());
                break;
            }
            case Kind::Info: text = info_text(t); break;
            }
        }
        if (t.CloseComm) t.CloseComm();
        return text;
    }

    qelvantopluginAPI& api_;
};

std::unique_ptr<DeviceService> make_idcard_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<IdCardService>(api);
    IdCardService* s = service.get();
    bind.method("ReadIdCardCode", [s](const fb::VariantList&) { return fb::Variant(s->start(Kind::Code)); });
    bind.method("ReadIdCardPhoto", [s](const fb::VariantList&) { return fb::Variant(s->start(Kind::Photo)); });
    bind.method("ReadIdCardInfo", [s](const fb::VariantList&) { return fb::Variant(s->start(Kind::Info)); });
    bind.method("StopReadIdCard", [s](const fb::VariantList&) {
        s->stop();
        return fb::Variant();
    });
    return service;
}

const ServiceRegistration registration("identity card", &make_idcard_service);

}  // namespace

}  // namespace qelvanto
