// Each library exports exactly the entry points its callers bind by name, and nothing of its
// insides, so that two modules in one process never bind each other's code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qvtest/exports.hpp"

TEST(ProgramFolderLibraries, ExportExactlyTheirEntryPoints) {
    struct Case {
        const char* file;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {"glyphread.so", {"GlyphreadInit", "Glyphread", "GlyphreadFree"}},
        {"glyphimage.so", {"GlrInitImage", "GlrCreateImage", "GlrFreeImage"}},
        {"webpane.so",
         {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown", "NP_GetMIMEDescription", "NP_GetValue"}},
        {"termb.so",
         {"InitComm", "CloseComm", "Authenticate", "Read_Content", "GetPeopleIDCode", "GetPeopleName",
          "GetPeopleSex", "GetPeopleNation", "GetPeopleBirthday", "GetPeopleAddress", "GetPhotoBMP"}},
        {"CT_ReWrite.so",
         {"ReWriteConnect", "ReWriteStartUp", "P_ReWriteClear", "ReWriteSetPrintMode", "ReWriteWaitForCard",
          "ReWriteCardCancel", "ReWriteReadMagnetic", "ReWriteWriteMagnetic", "P_ReWriteImageOut", "P_ReWritePrint",
          "ReWritePrint", "ReWriteCardOut", "ReWriteDisConnect"}},
        {"FT_ET99_API.so", {"et_OpenToken", "et_GetSN", "et_Verify", "et_HMAC_MD5", "MD5_HMAC"}},
        {"harlo_tkit.so", {"create_harlo_tkit"}},
        {"libqvui_qt.so", {"qvui_windows"}},
    };
    for (const Case& c : cases) {
        const auto names = qvtest::exported_names(std::string(QV_OUT_DIR) + "/" + c.file);
        ASSERT_TRUE(names) << c.file;
        EXPECT_EQ(*names, c.names) << c.file;
    }
}
