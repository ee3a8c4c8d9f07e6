#pragma once
// One bank-card transaction from request to response: link test, the exchange, any host
// forwarding passes the terminal asks for, the answer and, for soft terminals, receipts.
#include <optional>
#include <string>

#include "poslib/pos_ui.hpp"
#include "poslib/records.hpp"
#include "poslib/settings.hpp"

namespace pos {

struct DriverEnv {
    std::string app_dir;                      // folder of Config.ini and Print.txt
    PosUi* ui = nullptr;                      // nullptr: headless
    Timing timing;
    std::string port_env = "TENDERLINK_COM";  // TENDERLINK_COM<n> names the device of port n
};

// What the call did to the response, for a caller that writes it back through an interface.
struct Outcome {
    int result = 0;
    bool filled = false;        // every mapped property, TransType and Memo were set
    bool rejcode_only = false;  // only RejCode was set (the settings form ran)
    bool receipt_failed = false;
};

// Amount of ten-thousandths as the twelve digits of whole cents (half away from zero);
// nullopt outside 0 .. 9 999 999 999.99.
std::optional<std::string> amount_field(Currency amount);
bool check_trans_type(std::int32_t t);
std::int32_t map_back_trans_type(std::int32_t t);

Outcome mc_tran(Settings& s, const Request& req, Response& resp, const DriverEnv& env);

}  // namespace pos
