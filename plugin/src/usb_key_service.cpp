// The USB key as a device service: the GetUsbKeySN property and the GetHmacMd5Code and
// GetSoftHmacMd5 methods, through the key's library FT_ET99_API.so, which the plug-in links
// at load time from its own folder. Results are lower-case hex, or "0" on any failure.
//
// The key's product id and user PIN are the deployment's settings, kept out of Config.ini in
// a file of the user's own ($XDG_CONFIG_HOME/qelvanto/usbkey.ini, section UsbKey, keys
// ProductId and UserPin), with the counter's values when the file or a key is missing. They
// are never logged.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "outside/FT_ET99_API.h"
#include "plugin/qelvantopluginAPI.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"

namespace qelvanto {

namespace {

constexpr size_t kChallengeMax = 15;  // bytes of GetHmacMd5Code's text
constexpr size_t kSoftMax = 32;       // bytes of each of GetSoftHmacMd5's texts

struct KeySettings {
    std::string product_id, user_pin;
};

KeySettings key_settings() {
    const std::string path = qv::path_join(qv::path_join(qv::user_config_dir(), "qelvanto"), "usbkey.ini");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH))) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            std::fprintf(stderr, "USB key: %s can be read by other users; it should be private (mode 0600)\n",
                         path.c_str());
    }
    return {qv::ini_get_string(path, "UsbKey", "ProductId", "4B29E6D1"),
            qv::ini_get_string(path, "UsbKey", "UserPin", "5E0B7C2A19F4D836")};
}

// The scripting object's key. Every call opens the token anew; the library has no close.
class UsbKeyToken {
public:
    std::string serial_number() {
        if (et_OpenToken(&token_, key_settings().product_id.c_str(), 1) != 0) return "0";
        unsigned char sn[8] = {};
        if (et_GetSN(token_, sn) != 0) return "0";
        return qv::to_hex(sn, sizeof sn);
    }

    std::string hmac_md5(const std::string& challenge) {
        // A cut challenge would be answered for a text the page did not ask about.
        if (challenge.size() > kChallengeMax) return "0";
        const KeySettings k = key_settings();
        if (et_OpenToken(&token_, k.product_id.c_str(), 1) != 0) return "0";
        if (et_Verify(token_, 0, k.user_pin.c_str()) != 0) return "0";
        unsigned char digest[16] = {};
        if (et_HMAC_MD5(token_, 1, static_cast<int>(challenge.size()),
                        reinterpret_cast<const unsigned char*>(challenge.data()), digest) != 0)
            return "0";
        return qv::to_hex(digest, sizeof digest);
    }

    static std::string soft_hmac_md5(const std::string& text, const std::string& key) {
        if (text.size() > kSoftMax || key.size() > kSoftMax) return "0";
        unsigned char work[33] = {}, digest[16] = {};
        if (MD5_HMAC(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                     reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()), work,
                     digest) != 0)
            return "0";
        return qv::to_hex(digest, sizeof digest);
    }

private:
    ET_HANDLE token_ = nullptr;
};

class UsbKeyService final : public DeviceService {
public:
    UsbKeyToken& token() { return token_; }

private:
    UsbKeyToken token_;
};

std::unique_ptr<DeviceService> make_usb_key_service(qelvantopluginAPI&, ServiceBinder& bind) {
    auto service = std::make_unique<UsbKeyService>();
    UsbKeyService* s = service.get();
    bind.property("GetUsbKeySN", [s] { return fb::Variant(s->token().serial_number()); });
    bind.method("GetHmacMd5Code", [s](const fb::VariantList& a) { return fb::Variant(s->token().hmac_md5(a[0].as_string())); });
    bind.method("GetSoftHmacMd5", [](const fb::VariantList& a) {
        return fb::Variant(UsbKeyToken::soft_hmac_md5(a[0].as_string(), a[1].as_string()));
    });
    return service;
}

const ServiceRegistration registration("USB key", &make_usb_key_service);

}  // namespace

}  // namespace qelvanto
