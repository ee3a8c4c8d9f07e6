// The terminal's answer as it arrives off the line: parsing must never read past the frame,
// and whatever it stores must copy into a response.
#include <cstddef>
#include <cstdint>

#include "poslib/comdata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pos::ComData d;
    d.com_back.assign(data, data + size);
    d.get_back_data();
    pos::Response r;
    d.copy_to_response(r);
    if (d.content_to) {
        // A host block sent back to the terminal must frame or be refused, never overrun.
        d.rej_code = "00";
        d.pack_send_data(17);
    }
    return 0;
}
