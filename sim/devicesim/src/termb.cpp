// Stand-in for the identity-card reader's library. It plays a reader held in
// $QV_DEVICE_SIM/idcard: "port" names the port the reader is on, "card" (KEY=VALUE lines in
// GBK: IDCode, Name, Sex, Nation, Birthday, Address) lies on the reader while the file exists,
// "photo.bmp" is that card's photo. Every call is written to calls.log.
#include "outside/termb.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "devicesim/device_folder.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"

#define TERMB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Reader {
    std::mutex m;
    bool open = false;
    int port = 0;
    bool selected = false;                      // Authenticate found a card
    bool read = false;                          // Read_Content took it in
    std::map<std::string, std::string> fields;  // of the card that was read
    std::string photo;
};

Reader& reader() {
    static Reader r;
    return r;
}

const std::string& dir() {
    static const std::string d = devsim::device_dir("idcard");
    return d;
}

void log(const std::string& text) {
    if (!dir().empty()) devsim::log_call(dir(), text);
}

template <class F>
int guarded(const char* name, F&& f) {
    try {
        return f();
    } catch (...) {
        log(std::string(name) + " failed inside");
        return -9;
    }
}

int copy_field(const char* name, const std::string& key, char* buf, int size) {
    return guarded(name, [&] {
        Reader& r = reader();
        std::lock_guard<std::mutex> lk(r.m);
        if (!r.open || !r.read || !buf || size <= 0) return 0;
        const std::string* value = nullptr;
        if (key == "photo") {
            value = &r.photo;
        } else {
            auto it = r.fields.find(key);
            if (it != r.fields.end()) value = &it->second;
        }
        if (!value) return 0;
        int n = static_cast<int>(std::min<size_t>(value->size(), static_cast<size_t>(size)));
        std::memcpy(buf, value->data(), static_cast<size_t>(n));
        return n;
    });
}

}  // namespace

TERMB_EXPORT int InitComm(int port) {
    return guarded("InitComm", [&] {
        Reader& r = reader();
        int result;
        {
            std::lock_guard<std::mutex> lk(r.m);
            auto on = dir().empty() ? std::nullopt : qv::read_file(qv::path_join(dir(), "port"));
            if (!on || std::string(qv::trim(*on)) != std::to_string(port)) {
                result = -1;  // no reader on that port
            } else if (r.open) {
                result = -2;  // the port is held already
            } else {
                r.open = true;
                r.port = port;
                r.selected = r.read = false;
                result = 0;
            }
        }
        log("InitComm " + std::to_string(port) + " = " + std::to_string(result));
        return result;
    });
}

TERMB_EXPORT int CloseComm(void) {
    return guarded("CloseComm", [&] {
        Reader& r = reader();
        int result = -1;
        {
            std::lock_guard<std::mutex> lk(r.m);
            if (r.open) {
                r.open = r.selected = r.read = false;
                r.fields.clear();
                r.photo.clear();
                result = 0;
            }
        }
        log("CloseComm = " + std::to_string(result));
        return result;
    });
}

TERMB_EXPORT int Authenticate(void) {
    return guarded("Authenticate", [&] {
        Reader& r = reader();
        const bool card = !dir().empty() && qv::file_exists(qv::path_join(dir(), "card"));
        int result;
        {
            std::lock_guard<std::mutex> lk(r.m);
            result = !r.open ? -1 : card ? 0 : -2;
            r.selected = result == 0;
        }
        log("Authenticate = " + std::to_string(result));
        return result;
    });
}

TERMB_EXPORT int Read_Content(int active) {
    return guarded("Read_Content", [&] {
        Reader& r = reader();
        auto fields = dir().empty() ? std::nullopt : devsim::read_keys(qv::path_join(dir(), "card"));
        auto photo = dir().empty() ? std::nullopt : qv::read_file(qv::path_join(dir(), "photo.bmp"));
        int result;
        {
            std::lock_guard<std::mutex> lk(r.m);
            if (!r.open || !r.selected || active != 1) {
                result = -1;
            } else if (!fields) {
                result = -2;  // the card was taken away
            } else {
                r.fields = std::move(*fields);
                r.photo = photo ? std::move(*photo) : std::string();
                r.read = true;
                result = 0;
            }
        }
        log("Read_Content " + std::to_string(active) + " = " + std::to_string(result));
        return result;
    });
}

TERMB_EXPORT int GetPeopleIDCode(char* buf, int size) { return copy_field("GetPeopleIDCode", "IDCode", buf, size); }
TERMB_EXPORT int GetPeopleName(char* buf, int size) { return copy_field("GetPeopleName", "Name", buf, size); }
TERMB_EXPORT int GetPeopleSex(char* buf, int size) { return copy_field("GetPeopleSex", "Sex", buf, size); }
TERMB_EXPORT int GetPeopleNation(char* buf, int size) { return copy_field("GetPeopleNation", "Nation", buf, size); }
TERMB_EXPORT int GetPeopleBirthday(char* buf, int size) {
    return copy_field("GetPeopleBirthday", "Birthday", buf, size);
}
TERMB_EXPORT int GetPeopleAddress(char* buf, int size) {
    return copy_field("GetPeopleAddress", "Address", buf, size);
}
TERMB_EXPORT int GetPhotoBMP(char* buf, int size) { return copy_field("GetPhotoBMP", "photo", buf, size); }
