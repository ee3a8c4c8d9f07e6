#include <gtest/gtest.h>

#include <sstream>

#include "lb_test_util.hpp"
#include "linebox/core/tlink_codes.h"

using namespace tlink;

namespace {
template <class F>
std::string render(F f, int32_t v) {
    std::ostringstream os;
    f(os, v);
    return os.str();
}
}  // namespace

TEST(TlinkCodes, LineStates) {
    struct { int32_t v; const char* text; } cases[] = {
        {0, "状态=0 : 空设备"}, {1, "状态=1 : 复位"}, {2, "状态=2 : 振铃"}, {3, "状态=3 : 摘机"},
        {4, "状态=4 : 悬空"},   {9, "状态=9 : 未定义"}, {-1, "状态=-1 : 未定义"}};
    for (auto& c : cases) EXPECT_EQ(render(put_line_state, c.v), c.text);
}

TEST(TlinkCodes, EventCodes) {
    struct { int32_t v; const char* text; } cases[] = {
        {1, "事件=1 : 设备插入"},   {2, "事件=2 : 设备拔出"},   {3, "事件=3 : 警报通知"},
        {10, "事件=10 : 线路复位"}, {11, "事件=11 : 线路振铃"}, {12, "事件=12 : 线路摘机"},
        {13, "事件=13 : 线路悬空"}, {15, "事件=15 : 振铃取消"}, {20, "事件=20 : 实时语音"},
        {21, "事件=21 : 来电号码"}, {22, "事件=22 : DTMF按下"}, {23, "事件=23 : DTMF释放"},
        {16, "事件=16 : 未定义的事件码"}, {24, "事件=24 : 未定义的事件码"}, {27, "事件=27 : 未定义的事件码"},
        {30, "事件=30 : 未定义的事件码"}, {31, "事件=31 : 未定义的事件码"}, {4, "事件=4 : 未定义的事件码"}};
    for (auto& c : cases) EXPECT_EQ(render(put_event_code, c.v), c.text) << c.v;
}

TEST(TlinkCodes, ResultCodes) {
    struct { int32_t v; const char* text; } cases[] = {
        {0, "错误码=0 : 操作成功"},        {-1, "错误码=-1 : 系统错误"},
        {-2, "错误码=-2 : 无此设备"},      {-3, "错误码=-3 : 非法的 TLINK_HANDLE"},
        {-4, "错误码=-4 : 非法参数"},      {-5, "错误码=-5 : 发生异常"},
        {-6, "错误码=-6 : 错误的工作模式"}, {-7, "错误码=-7 : tlink设备尚未打开"},
        {-10, "错误码=-10 : 未能创建目录"}, {-11, "错误码=-11 : 未能创建录音文件"},
        {-12, "错误码=-12 : 不支持的语音编码"}, {-13, "错误码=-13 : 设备忙"},
        {-8, "错误码=-8 : 未定义的错误码"}, {1, "错误码=1 : 未定义的错误码"}};
    for (auto& c : cases) EXPECT_EQ(render(put_error_code, c.v), c.text) << c.v;
}

TEST(TlinkCodes, ClockTimeHasTwoDigitFields) {
    lbtest::FakeClock clock;
    lbtest::ClockScope scope(&clock);
    clock.set(2026, 3, 4, 7, 3, 9);
    std::ostringstream os;
    put_clock_time(os) << "x";
    EXPECT_EQ(os.str(), "07:03:09 x");
}

TEST(TlinkCodes, HexDumpKeepsArgumentOrder) {
    const uint8_t b[2] = {1, 2};
    HexDump d = make_hex_dump(b, 2, 1, 0);
    EXPECT_EQ(d.bytes, b);
    EXPECT_EQ(d.count, 2);
    EXPECT_EQ(d.flags, 1);
    EXPECT_EQ(d.per_line, 0);
}
