// Stand-in for the USB key's library. It plays a key held in $QV_DEVICE_SIM/usbkey: the key is
// plugged in while the file "token" exists, whose KEY=VALUE lines give its product_id (8 hex
// digits), user_pin (16 hex digits), serial (8 bytes in hex) and hmac_key (slot 1's key in
// hex). Digests are HMAC-MD5 by OpenSSL. Every call is written to calls.log, never a PIN or
// key. Handles are never closed by the plug-in, so the log counts the open ones.
#include "outside/FT_ET99_API.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devicesim/device_folder.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"

#define ET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : int {
    kNoToken = 0xE011,    // no key plugged in
    kWrongId = 0xE012,    // no key of that product id
    kBadHandle = 0xE013,
    kWrongPin = 0xE014,
    kNotVerified = 0xE015,
    kBadArgument = 0xE016,
    kInside = 0xE0FF,
};

struct Handle {
    bool verified = false;
};

struct Keys {
    std::mutex m;
    std::vector<std::unique_ptr<Handle>> open;  // every handle given out, for the key's life
};

Keys& keys() {
    static Keys k;
    return k;
}

const std::string& dir() {
    static const std::string d = devsim::device_dir("usbkey");
    return d;
}

int logged(const std::string& call, int result) { return devsim::log_result(dir(), call, result); }

template <class F>
int guarded(const char* name, F&& f) {
    return devsim::guarded(dir(), name, kInside, std::forward<F>(f));
}

// The key as it is plugged in now, or nullopt.
std::optional<std::map<std::string, std::string>> token() {
    if (dir().empty()) return std::nullopt;
    return devsim::read_keys(qv::path_join(dir(), "token"));
}

std::string value(const std::map<std::string, std::string>& t, const char* key) {
    auto it = t.find(key);
    return it == t.end() ? std::string() : std::string(qv::trim(it->second));
}

// The handle's record when it is one this library gave out (caller holds the lock).
Handle* find(ET_HANDLE h) {
    for (auto& p : keys().open)
        if (p.get() == h) return p.get();
    return nullptr;
}

bool hmac_md5(const void* key, int key_len, const unsigned char* text, int text_len, unsigned char digest[16]) {
    unsigned int n = 0;
    static const unsigned char none = 0;
    return HMAC(EVP_md5(), key_len ? key : &none, key_len, text_len ? text : &none, static_cast<size_t>(text_len),
                digest, &n) != nullptr &&
           n == 16;
}

}  // namespace

ET_EXPORT int et_OpenToken(ET_HANDLE* token_out, const char* productId, int index) {
    return guarded("et_OpenToken", [&] {
        std::string call = "et_OpenToken " + std::string(productId ? productId : "null") + " " + std::to_string(index);
        if (!token_out || !productId) return logged(call, kBadArgument);
        auto t = token();
        if (!t) return logged(call, kNoToken);
        if (index != 1 || !qv::iequals(value(*t, "product_id"), productId)) return logged(call, kWrongId);
        std::lock_guard<std::mutex> lk(keys().m);
        keys().open.push_back(std::make_unique<Handle>());
        *token_out = keys().open.back().get();
        return logged(call + " (open handles " + std::to_string(keys().open.size()) + ")", 0);
    });
}

ET_EXPORT int et_GetSN(ET_HANDLE h, unsigned char sn[8]) {
    return guarded("et_GetSN", [&] {
        {
            std::lock_guard<std::mutex> lk(keys().m);
            if (!find(h)) return logged("et_GetSN", kBadHandle);
        }
        auto t = token();
        if (!t) return logged("et_GetSN", kNoToken);
        auto serial = devsim::from_hex(value(*t, "serial"));
        if (!sn || !serial || serial->size() != 8) return logged("et_GetSN", kBadArgument);
        std::memcpy(sn, serial->data(), 8);
        return logged("et_GetSN", 0);
    });
}

ET_EXPORT int et_Verify(ET_HANDLE h, int pinType, const char* pin) {
    return guarded("et_Verify", [&] {
        const std::string call = "et_Verify " + std::to_string(pinType);
        auto t = token();
        std::lock_guard<std::mutex> lk(keys().m);
        Handle* handle = find(h);
        if (!handle) return logged(call, kBadHandle);
        if (!t) return logged(call, kNoToken);
        if (pinType != 0 || !pin) return logged(call, kBadArgument);
        handle->verified = value(*t, "user_pin") == pin;
        return logged(call, handle->verified ? 0 : kWrongPin);
    });
}

ET_EXPORT int et_HMAC_MD5(ET_HANDLE h, int keyNo, int textLen, const unsigned char* text, unsigned char digest[16]) {
    return guarded("et_HMAC_MD5", [&] {
        const std::string call = "et_HMAC_MD5 " + std::to_string(keyNo) + " " + std::to_string(textLen);
        auto t = token();
        {
            std::lock_guard<std::mutex> lk(keys().m);
            Handle* handle = find(h);
            if (!handle) return logged(call, kBadHandle);
            if (!handle->verified) return logged(call, kNotVerified);
        }
        if (!t) return logged(call, kNoToken);
        auto key = devsim::from_hex(value(*t, "hmac_key"));
        if (keyNo != 1 || !key || textLen < 0 || (textLen > 0 && !text) || !digest) return logged(call, kBadArgument);
        if (!hmac_md5(key->data(), static_cast<int>(key->size()), text, textLen, digest)) return logged(call, kInside);
        return logged(call, 0);
    });
}

ET_EXPORT int MD5_HMAC(const unsigned char* text, int textLen, const unsigned char* key, int keyLen,
                       unsigned char work[33], unsigned char digest[16]) {
    return guarded("MD5_HMAC", [&] {
        const std::string call = "MD5_HMAC " + std::to_string(textLen) + " " + std::to_string(keyLen);
        if (textLen < 0 || keyLen < 0 || (textLen > 0 && !text) || (keyLen > 0 && !key) || !digest)
            return logged(call, kBadArgument);
        if (!hmac_md5(key, keyLen, text, textLen, digest)) return logged(call, kInside);
        if (work) {
            std::string h = qv::to_hex(digest, 16);
            std::memcpy(work, h.c_str(), 33);
        }
        return logged(call, 0);
    });
}
