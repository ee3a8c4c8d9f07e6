#include "linebox/core/tlink_codes.h"

#include <ctime>

#include "qv/clock.hpp"

namespace tlink {

const char* line_state_text(int32_t state) {
    switch (state) {
        case TLINK_LINE_NO_DEVICE: return " : 空设备";
        case TLINK_LINE_RESET: return " : 复位";
        case TLINK_LINE_RINGING: return " : 振铃";
        case TLINK_LINE_HOOK_OFF: return " : 摘机";
        case TLINK_LINE_HANG: return " : 悬空";
        default: return " : 未定义";
    }
}

const char* event_code_text(int32_t code) {
    switch (code) {
        case TLINK_EVENT_PLUG_IN: return " : 设备插入";
        case TLINK_EVENT_PLUG_OUT: return " : 设备拔出";
        case TLINK_EVENT_ALARM: return " : 警报通知";
        case TLINK_EVENT_LINE_RESET: return " : 线路复位";
        case TLINK_EVENT_LINE_RINGING: return " : 线路振铃";
        case TLINK_EVENT_LINE_HOOK_OFF: return " : 线路摘机";
        case TLINK_EVENT_LING_HANG: return " : 线路悬空";
        case TLINK_EVENT_RING_CANCEL: return " : 振铃取消";
        case TLINK_EVENT_VOICE_DATA: return " : 实时语音";
        case TLINK_EVENT_CALLER_ID: return " : 来电号码";
        case TLINK_EVENT_DTMF_DOWN: return " : DTMF按下";
        case TLINK_EVENT_DTMF_UP: return " : DTMF释放";
        default: return " : 未定义的事件码";  // 16 and 24-31 have no text of their own
    }
}

const char* error_code_text(int32_t code) {
    switch (code) {
        case TLINK_OK: return " : 操作成功";
        case TLINK_ERR_SYSTEM: return " : 系统错误";
        case TLINK_ERR_NO_DEVICE: return " : 无此设备";
        case TLINK_ERR_HANDLE: return " : 非法的 TLINK_HANDLE";
        case TLINK_ERR_PARAM: return " : 非法参数";
        case TLINK_ERR_EXCEPTION: return " : 发生异常";
        case TLINK_ERR_WORK_MODE: return " : 错误的工作模式";
        case TLINK_ERR_NOT_OPEN: return " : tlink设备尚未打开";
        case TLINK_ERR_MKDIR: return " : 未能创建目录";
        case TLINK_ERR_CREATE_FILE: return " : 未能创建录音文件";
        case TLINK_ERR_CODER: return " : 不支持的语音编码";
        case TLINK_ERR_BUSY: return " : 设备忙";
        default: return " : 未定义的错误码";
    }
}

std::ostream& put_line_state(std::ostream& os, int32_t state) {
    return os << "状态=" << state << line_state_text(state);
}

std::ostream& put_event_code(std::ostream& os, int32_t code) {
    return os << "事件=" << code << event_code_text(code);
}

std::ostream& put_error_code(std::ostream& os, int32_t code) {
    return os << "错误码=" << code << error_code_text(code);
}

std::ostream& put_clock_time(std::ostream& os) {
    std::time_t t = std::chrono::system_clock::to_time_t(qv::wall_now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return os << buf;
}

HexDump make_hex_dump(const uint8_t* bytes, int32_t count, int32_t flags, int32_t per_line) {
    return HexDump{bytes, count, flags, per_line};
}

}  // namespace tlink
