#pragma once
// The transaction codes that TransType carries in both records, for the library's callers and
// for the library itself. No other list of them exists.
#include <cstdint>

namespace tenderlink {

enum mTransType : std::int32_t {
    LOGIN = 1, SALE = 2, VOID = 3, REFUND = 4, Tips = 5, PREAUTH = 6, PREAUTHVOID = 7, AUTHCOMPLETE = 8,
    ADDAUTH = 9, AUTHOFFLINE = 10, AUTHCOMPLETEVOID = 11, OFFLINE = 12, ADJUST = 13, SETTLE = 14,
    QUERYLAST = 15, REPRINT = 16, DATASEND = 17, QUERY = 18, REPRINTSETTLE = 19, QUERYDETAIL = 20,
    SETUP = 21, SETCOMM = 22, MIAFRE_SALE = 23, INSTALLMENT = 24, INSTALLMENT_VOID = 25, OUTOFCONTROL = 33,
};

}  // namespace tenderlink
