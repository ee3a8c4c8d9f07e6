/*
 * Turns the result codes of Windows multimedia calls into readable log text. The table lookup
 * appends to a line the caller has begun, and the failure helper uses it to finish a whole
 * message.
 */
#include "linebox/audio/wave_buffers.hpp"

namespace linebox::audio {

void mmsyserr_text(std::string& line, long code) {
    // The position in the table is the code itself, so entries must keep their order and none may
    // be left out.
    static const char* const kBase[] = {
        "MMSYSERR_NOERROR : no error",
        "MMSYSERR_ERROR : unspecified error",
        "MMSYSERR_BADDEVICEID : device ID out of range",
        "MMSYSERR_NOTENABLED : driver failed enable",
        "MMSYSERR_ALLOCATED : device already allocated",
        "MMSYSERR_INVALHANDLE : device handle is invalid",
        "MMSYSERR_NODRIVER : no device driver present",
        "MMSYSERR_NOMEM : memory allocation error",
        "MMSYSERR_NOTSUPPORTED : function isn't supported",
        "MMSYSERR_BADERRNUM : error value out of range",
        "MMSYSERR_INVALFLAG : invalid flag passed",
        "MMSYSERR_INVALPARAM : invalid parameter passed",
        "MMSYSERR_HANDLEBUSY : handle being used",
        "MMSYSERR_INVALIDALIAS : specified alias not found",
        "MMSYSERR_BADDB : bad registry database",
        "MMSYSERR_KEYNOTFOUND : registry key not found",
        "MMSYSERR_READERROR : registry read error",
        "MMSYSERR_WRITEERROR : registry write error",
        "MMSYSERR_DELETEERROR : registry delete error",
        "MMSYSERR_VALNOTFOUND : registry value not found",
        "MMSYSERR_NODRIVERCB : driver does not call DriverCallback",
        "MMSYSERR_MOREDATA : more data to be returned",
    };
    // These codes start at 32, so code 33 reads entry 1, WAVERR_STILLPLAYING.
    static const char* const kWave[] = {
        "WAVERR_BADFORMAT : Attempted to open with an unsupported waveform-audio format",
        "WAVERR_STILLPLAYING : still something playing",
        "WAVERR_UNPREPARED : header not prepared",
        "WAVERR_SYNC : device is synchronous",
    };
    line += "错误码=";
    // Both bounds must follow the table sizes. Negative codes, the gap from 22 to 31 and codes
    // above 35 reach the last branch, which prints the number instead of indexing.
    if (code >= 0 && code <= 21)
        line += kBase[code];
    else if (code >= 32 && code <= 35)
        line += kWave[code - 32];
    else
        line += std::to_string(code) + " : 未知的错误";
}

// The call name comes without parentheses, which are added here; code 4 ends the line with the
// MMSYSERR_ALLOCATED text.
std::string failed_line(const std::string& call, long code) {
    std::string s = "++, " + call + "() failed! ,";
    mmsyserr_text(s, code);
    return s;
}

}  // namespace linebox::audio
