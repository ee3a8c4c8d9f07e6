#pragma once
// The identity under which the plug-in registers and under which pages embed it. These values
// are the plug-in's outside interface: they never change.
namespace qelvanto {

inline constexpr const char* kMimeType = "application/x-qelvantoplugin";
inline constexpr const char* kMimeExtension = "";
inline constexpr const char* kProgId = "qelvanto.qelvantoplugin";
inline constexpr const char* kProgIdVersioned = "qelvanto.qelvantoplugin.1";
inline constexpr const char* kVersion = "1";
inline constexpr const char* kClsid = "{755BC9E4-9E55-5595-AB9A-A2C43D165CB7}";
inline constexpr const char* kLibid = "{E020E1EB-3003-5C13-B537-434E45CB0480}";
inline constexpr const char* kTypeLibName = "qelvantopluginLib";
inline constexpr const char* kAppId = "{B415CD14-B45D-4BCA-B552-B06175C38606}";
inline constexpr const char* kThreadingModel = "Single";
inline constexpr const char* kComDescription = "qelvantoplugin Control Class";
inline constexpr const char* kMozillaPluginId = "qelvanto.com/qelvantoplugin";
inline constexpr const char* kPluginName = "qelvanto plugin";
inline constexpr const char* kPluginDescription = "plugin for qelvanto platform";
inline constexpr const char* kModuleFileName = "npqelvantoplugin.so";
inline constexpr const char* kScriptVersion = "1.4.0";

}  // namespace qelvanto
