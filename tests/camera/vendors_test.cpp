// The vendor interfaces against kzcamsim in each vendor mode: groups written
// and read back, single properties, moves, users, privileges, values that
// try to add parameters, and replies that are not what they should be.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "camera/fmxMKzCamVendorReplies.h"
#include "camera/fmxMKzCamVendorTable.h"
#include "inet/fmxMKzURLFuncs.h"
#include "tests/camera/camera_rig.h"
#include "tests/camera/vendor_rig.h"

using namespace kz;
using namespace kztest;
using F = TKzCamField;
using G = TKzCamPropertyGroup;

namespace {
// Writes Group through the camera's property thread (which reads it back).
bool Apply(TKzCamera& Cam, G Group) {
  bool sent = false;
  for (int32_t n = 0;; ++n) {
    const std::string url = TKzIPCameraAPI::SetToCameraURL(Cam, Group, n);
    if (url.empty()) return sent;
    if (!Cam.Parameters().Update(url, Group)) return false;
    sent = true;
  }
}

// How the vendor's fake names the administrator level.
const char* AdminLevel(const std::string& Vendor) {
  return Vendor.rfind("foscam", 0) == 0 ? "2" : Vendor == "panasonic" ? "1" : "admin";
}

struct TRoundTrip {
  const char* Vendor;
  G Group;
  std::vector<std::pair<F, std::string>> Set;  // fields written (the last is checked on the camera's side)
  const char* FakeKey;                          // where the fake keeps the last field
  const char* FakeValue;                        // what it holds then (nullptr: the value itself)
};
}  // namespace

// Every settings group: the write changes the fake, a later read brings it
// back into a camera whose field was changed meanwhile.
TEST(Vendors, GroupsWrittenAndReadBack) {
  const std::string nasty = "a&pwd=x#%\r\n\xC3\xBC=?";
  const std::vector<TRoundTrip> rows = {
      {"foscam", G::kzcpNetwork, {{F::kzfIPAddr, "10.1.2.3"}}, "get_params.ip", nullptr},
      {"foscam", G::kzcpDateTimeParameter, {{F::kzfNTPServer, "ntp.example.invalid"}}, "get_params.ntp_svr", nullptr},
      {"foscam", G::kzcpWirelessLan, {{F::kzfWifiUsed, "1"}, {F::kzfWifiSSID, "kz lab"}}, "get_params.wifi_ssid",
       nullptr},
      {"foscam", G::kzcpADSL, {{F::kzfADSLUser, "dsl"}, {F::kzfADSLPassword, "a@b:c/d%"}}, "get_params.pppoe_pwd",
       nullptr},
      {"foscam", G::kzcpMailService, {{F::kzfMailNeedAuth, "1"}, {F::kzfMailUser, nasty}}, "get_params.mail_user",
       nullptr},
      {"foscam", G::kzcpFtpService, {{F::kzfFtpUser, "ftpuser"}, {F::kzfFtpPassword, "pw"}}, "get_params.ftp_pwd",
       nullptr},
      {"foscam", G::kzcpAlarmService, {{F::kzfMotionEnabled, "1"}, {F::kzfMotionSensitivity, "7"}},
       "get_params.alarm_motion_sensitivity", nullptr},
      {"foscam", G::kzcpDecoder, {{F::kzfBaudrate, "12"}}, "get_params.decoder_baud", nullptr},
      {"foscam", G::kzcpPTZSettings, {{F::kzfPatrolRate, "3"}}, "get_misc.ptz_patrol_rate", nullptr},
      {"foscam", G::kzcpPTZSettingsLed, {{F::kzfLedMode, "2"}}, "get_misc.led_mode", nullptr},
      {"foscam-hd", G::kzcpNetwork, {{F::kzfDynamicIP, "0"}, {F::kzfIPAddr, "10.4.5.6"}}, "getIPInfo.ip", nullptr},
      {"foscam-hd", G::kzcpDateTimeParameter, {{F::kzfNTPServer, "pool.example.invalid"}},
       "getSystemTime.ntpServer", nullptr},
      {"foscam-hd", G::kzcpWirelessLan, {{F::kzfWifiUsed, "1"}, {F::kzfWifiPSK, nasty}}, "getWifiConfig.psk",
       nullptr},
      {"foscam-hd", G::kzcpMailService, {{F::kzfMailServer, "smtp.example.invalid"}, {F::kzfMailReceivers, "a@x,b@y"}},
       "getSMTPConfig.reciever", nullptr},
      {"foscam-hd", G::kzcpFtpService, {{F::kzfFtpServer, "ftp.invalid"}, {F::kzfFtpFolder, "up"}},
       "getFtpConfig.ftpAddr", "ftp://ftp.invalid/up"},
      {"foscam-hd", G::kzcpAlarmService, {{F::kzfMotionEnabled, "1"}, {F::kzfMotionSensitivity, "3"}},
       "getMotionDetectConfig.sensitivity", nullptr},
      {"foscam-hd", G::kzcpDecoder, {{F::kzfBaudrate, "1048576"}}, "getVideoStreamParam.bitRate", nullptr},
      {"foscam-hd", G::kzcpPTZSettings, {{F::kzfPatrolRate, "4"}}, "getPTZSpeed.speed", nullptr},
      {"foscam-hd", G::kzcpPTZSettingsLed, {{F::kzfAutoLed, "0"}}, "getInfraLedConfig.mode", "1"},
  };
  for (const TRoundTrip& r : rows) {
    SCOPED_TRACE(std::string(r.Vendor) + " " + KzCamFieldName(r.Set.back().first));
    TVendorRig rig(r.Vendor, {"root:a@b:c/d%:2"});
    ASSERT_TRUE(rig.Started) << rig.Error;
    rig.As("root", "a@b:c/d%", TKzUserAccess::uaAdmin);
    for (const auto& [field, value] : r.Set) KzCamFieldInit(rig.Cam, field, value);
    ASSERT_TRUE(Apply(rig.Cam, r.Group));
    const std::string want = r.Set.back().second;
    EXPECT_EQ(rig.Fake().Value(r.FakeKey), r.FakeValue ? r.FakeValue : want);
    KzCamFieldInit(rig.Cam, r.Set.back().first, "changed");
    ASSERT_TRUE(TKzIPCameraAPI::GetFromCamera(rig.Cam, r.Group));
    if (want.find('\n') == std::string::npos && want.find('&') == std::string::npos) {  // replies end values there
      EXPECT_EQ(KzCamFieldGet(rig.Cam, r.Set.back().first), want);
    }
    for (const std::string& t : rig.Targets(false)) EXPECT_EQ(t.find(' '), std::string::npos) << t;
  }
}

// Reads of the groups the fake starts with (kztoolcam_test reads one group
// of every vendor through kztool cam).
TEST(Vendors, ReadOnlyGroups) {
  struct TRow {
    const char* Vendor;
    G Group;
    F Field;
    const char* Want;
  };
  const TRow rows[] = {
      {"foscam", G::kzcpImageSettings, F::kzfResolution, "3"},
      {"foscam-hd", G::kzcpParameters, F::kzfID, "FI9821W"},
      {"foscam-hd", G::kzcpImageSettings, F::kzfResolution, "3"},
      {"axis", G::kzcpParameters, F::kzfVersion, "4.49"},
      {"axis", G::kzcpNetwork, F::kzfSubnetMask, "255.255.255.0"},
      {"axis", G::kzcpMailService, F::kzfMailReceivers, "ops@example.invalid"},
      {"axis", G::kzcpDateTimeParameter, F::kzfDate, "2024/05/17"},
      {"axis", G::kzcpImageSettings, F::kzfBrightness, "5000"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::string(r.Vendor) + " " + KzCamFieldName(r.Field));
    TVendorRig rig(r.Vendor, {});
    ASSERT_TRUE(rig.Started) << rig.Error;
    rig.As("admin", "admin", TKzUserAccess::uaAdmin);
    KzCamFieldInit(rig.Cam, r.Field, "9");
    ASSERT_TRUE(TKzIPCameraAPI::GetFromCamera(rig.Cam, r.Group));
    EXPECT_EQ(KzCamFieldGet(rig.Cam, r.Field), r.Want);
  }
}

// Visitors, operators and administrators: what the interface offers each,
// and how the camera refuses them (a move or a write ends with Status 1).
TEST(Vendors, PrivilegesAsTheCameraEnforcesThem) {
  using M = TKzCamMethod;
  for (const char* vendor : {"foscam", "foscam-hd", "axis"}) {
    const bool axis = std::string(vendor) == "axis";
    TVendorRig rig(vendor, axis ? std::vector<std::string>{"v:pv:viewer", "o:po:operator", "a:pa:admin"}
                                : std::vector<std::string>{"v:pv:0", "o:po:1", "a:pa:2"});
    ASSERT_TRUE(rig.Started) << rig.Error;
    struct TLevel {
      const char* User;
      TKzUserAccess Access;
      bool Moves, Writes;
      TKzCamMethods Methods;
    };
    const TLevel levels[] = {{"v", TKzUserAccess::uaVisitor, false, false, {M::kzcm_VideoStream, M::kzcm_SnapShot}},
                             {"o", TKzUserAccess::uaOperator, true, false,
                              {M::kzcm_VideoStream, M::kzcm_SnapShot, M::kzcm_Move}},
                             {"a", TKzUserAccess::uaAdmin, true, true,
                              TKzIPCameraAPI::GetAvailableMethods(rig.Cam, G::kzcpNone)}};
    std::vector<int32_t> moved;
    rig.Cam.OnMoved = [&](TComponent*, int32_t Status) { moved.push_back(Status); };
    for (const TLevel& l : levels) {
      SCOPED_TRACE(std::string(vendor) + " " + l.User);
      rig.As(l.User, std::string("p") + l.User, l.Access);
      EXPECT_EQ(TKzIPCameraAPI::GetAccessibleMethods(rig.Cam, G::kzcpNone), l.Methods);
      EXPECT_EQ(TKzIPCameraAPI::GetAccessibleProperties(rig.Cam, G::kzcpNetwork).Empty(), !l.Writes);
      moved.clear();
      rig.Cam.Move(TKzCamMovementEx::kzdHome);
      ASSERT_TRUE(PumpUntil([&] { return !moved.empty() && !rig.Cam.AreCommandsLocked(); }, 10000));
      EXPECT_EQ(moved[0], l.Moves ? 0 : 1);
      const std::vector<std::string> log = rig.Fake().Log();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().substr(0, log.back().find(' ', 2)), std::string(l.User) + (l.Moves ? " ok" : " denied"));
      rig.Cam.SetBrightness(rig.Cam.Brightness() + 1);
      EXPECT_TRUE(PumpUntil([&] { return moved.size() == 2 && !rig.Cam.AreCommandsLocked(); }, 10000));
    }
    rig.As("a", "wrong", TKzUserAccess::uaAdmin);
    std::string result;
    EXPECT_FALSE(TKzIPCameraAPI::GetFromCamera(rig.Cam, G::kzcpParameters));
    EXPECT_EQ(rig.Fake().Log().back().substr(0, 14), "a unauthorized");
  }
}

// A compass move runs until its stop; the fake's position moves meanwhile.
// Diagonals (Panasonic's as two commands) and the LED. The request targets
// themselves: RequestsMatchTheVendorDocuments.
TEST(Vendors, MovesAndLed) {
  for (const char* vendor : {"foscam", "foscam-hd", "axis"}) {
    SCOPED_TRACE(vendor);
    TVendorRig rig(vendor, {});
    ASSERT_TRUE(rig.Started) << rig.Error;
    rig.As("admin", "admin", TKzUserAccess::uaAdmin);
    std::vector<int32_t> moved;
    rig.Cam.OnMoved = [&](TComponent*, int32_t Status) { moved.push_back(Status); };
    ASSERT_TRUE(rig.Cam.Move(TKzCamMovementEx::kzdUpLeft));
    EXPECT_TRUE(PumpUntil([&] { return std::stoi(rig.Fake().Value("pan")) <= -4; }, 10000));
    EXPECT_GT(std::stoi(rig.Fake().Value("tilt")), 0);
    EXPECT_TRUE(PumpUntil([&] { return !rig.Cam.AreCommandsLocked(); }, 10000));
    rig.Cam.MoveStop(TKzCamMovementEx::kzdLeft);
    EXPECT_TRUE(PumpUntil([&] { return !rig.Cam.AreCommandsLocked() && !rig.Cam.IsMoveTimerEnabled(); }, 10000));
    PumpFor(200);
    const std::string pan = rig.Fake().Value("pan");
    PumpFor(300);
    EXPECT_EQ(rig.Fake().Value("pan"), pan);
    if (std::string(vendor) != "axis") {
      EXPECT_TRUE(rig.Cam.SwitchLEDOn());
      EXPECT_EQ(rig.Fake().Value("led"), "1");
      EXPECT_TRUE(rig.Cam.SwitchLEDOff());
      EXPECT_EQ(rig.Fake().Value("led"), "0");
    }
  }
  TVendorRig panasonic("panasonic", {});
  ASSERT_TRUE(panasonic.Started);
  panasonic.As("admin", "admin", TKzUserAccess::uaAdmin);
  ASSERT_TRUE(panasonic.Cam.Move(TKzCamMovementEx::kzdUpRight));
  EXPECT_TRUE(PumpUntil([&] { return panasonic.Fake().Value("tilt") == "5"; }, 10000));
  EXPECT_EQ(panasonic.Fake().Value("pan"), "5");
}

// Users added, changed and removed through the camera's collection reach
// the camera; a refresh reads them back.
TEST(Vendors, UsersFollowTheCollection) {
  for (const char* vendor : {"foscam", "foscam-hd", "axis"}) {
    SCOPED_TRACE(vendor);
    const bool axis = std::string(vendor) == "axis";
    TVendorRig rig(vendor, {axis ? "root:pw:admin" : "root:pw:2"});
    ASSERT_TRUE(rig.Started) << rig.Error;
    rig.As("root", "pw", TKzUserAccess::uaAdmin);
    ASSERT_TRUE(rig.Cam.RefreshUsers());
    ASSERT_EQ(rig.Cam.Users().Count(), 1);
    rig.Cam.AddUser("eve", "p@ss:w/d", TKzUserAccess::uaOperator);
    std::vector<std::string> users = rig.Fake().Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1], "eve:p@ss:w/d:2");
    rig.Cam.ModifyUser(1, axis ? "eve" : "eva", TKzUserAccess::uaOperator, "new");
    EXPECT_EQ(rig.Fake().Users()[1], std::string(axis ? "eve" : "eva") + ":new:2");
    rig.Cam.Users().Delete(1);
    EXPECT_EQ(rig.Fake().Users().size(), 1u);
    ASSERT_TRUE(rig.Cam.RefreshUsers());
    EXPECT_EQ(rig.Cam.Users().Count(), 1);
    EXPECT_EQ(rig.Cam.Users()[0].Access, TKzUserAccess::uaAdmin);
  }
}

// The stream URL of every vendor plays through a camera; RTSP URLs as the
// vendors name them.
TEST(Vendors, StreamURLs) {
  for (const char* vendor : {"foscam", "foscam-hd", "panasonic", "dlink", "axis", "mobotix"}) {
    SCOPED_TRACE(vendor);
    TVendorRig rig(vendor, {std::string("admin:a@b:c/d%:") + AdminLevel(vendor)});
    ASSERT_TRUE(rig.Started) << rig.Error;
    rig.As("admin", "a@b:c/d%", TKzUserAccess::uaAdmin);
    rig.Cam.DoSetDLinkModelIndex(1);
    const std::string url = TKzIPCameraAPI::GetMJpegURL(rig.Cam);
    ASSERT_FALSE(url.empty());
    TStreamRig play(&rig.Sim);
    std::string user, pwd;
    ExtractUserFromURL(url, user, pwd);
    play.Play(DeleteUserFromURL(url), user.empty() ? "" : "admin", user.empty() ? "" : "a@b:c/d%");
    EXPECT_TRUE(play.WaitFrames(2, 15000)) << url;
  }
  TKzCamera cam(nullptr);
  cam.SetCameraHost("cam.invalid");
  cam.SetUserName("u");
  cam.SetUserPassword("p@ss");
  cam.SetRTSPPort(8554);
  cam.SetCameraChannel(2);
  cam.SetIPCameraTypes(TKzCameraTypes{TKzCameraType::kzctTrendnet});
  EXPECT_EQ(TKzIPCameraAPI::GetH264URL(cam), "rtsp://u:p%40ss@cam.invalid:8554/Streaming/Channels/2");
  EXPECT_EQ(TKzIPCameraAPI::GetMJpegURL(cam), "");
  cam.SetIPCameraTypes(TKzCameraTypes{TKzCameraType::kzctDLink});
  cam.DoSetDLinkModelIndex(KzDLinkModelIndex("dcs-999"));
  EXPECT_EQ(TKzIPCameraAPI::GetMJpegURL(cam), "");
  EXPECT_EQ(TKzIPCameraAPI::GetH264URL(cam), "rtsp://u:p%40ss@cam.invalid:8554/live1.sdp");
}

// Replies that are empty, cut short, huge, another vendor's, an HTML 401
// page or carry no number give defaults or false.
TEST(Vendors, BadRepliesGiveDefaults) {
  const std::string huge(10u << 20, 'x');
  const std::string page = "<html><body>401 Unauthorized</body></html>";
  const std::string hd = "<CGI_Result>\n<result>0</result>\n<usrCnt>2</usrCnt>\n<usr1>admin+2</usr1>\n</CGI_Result>";
  for (const std::string& r : {std::string(), huge, page, hd, std::string("var id='x"), std::string("brightness=abc"),
                               std::string("<product>DCS-930"), std::string("admin=\"root,")}) {
    int32_t v = 7;
    EXPECT_FALSE(KzMobotixBrightness(r, v));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(KzPanasonicData(r, 3), 3);
    EXPECT_EQ(KzDLinkProduct(r), "");
    EXPECT_LE(KzFoscamHDUsers(r).size(), 1u);
    EXPECT_LE(KzAxisUsers(r).size(), 1u);
  }
  EXPECT_FALSE(KzFoscamReplyValid(""));
  EXPECT_FALSE(KzFoscamReplyValid(page));
  EXPECT_EQ(KzFoscamHDResult(page), -100);
  EXPECT_EQ(KzFoscamHDResult("<CGI_Result><result>-3</result></CGI_Result>"), -3);
  EXPECT_EQ(KzDLinkModelIndex("DCS-3110"), 1);
  EXPECT_EQ(KzDLinkModelIndex("dcs-920"), 2);
}

// What reaches each camera is what its vendor's document asks for: the
// files in vendor_requests/ list, per operation, the request target the
// document's syntax gives (not taken from this library's code).
TEST(Vendors, RequestsMatchTheVendorDocuments) {
  static const std::map<std::string, G> groups = {
      {"network", G::kzcpNetwork},   {"parameters", G::kzcpParameters}, {"image", G::kzcpImageSettings},
      {"ptz", G::kzcpPTZSettings},   {"decoder", G::kzcpDecoder},       {"ftp", G::kzcpFtpService},
      {"adsl", G::kzcpADSL},         {"users", G::kzcpUsers}};
  static const std::map<std::string, TKzCamProperty> props = {{"alias", TKzCamProperty::kzcp_dmAlias},
                                                              {"brightness", TKzCamProperty::kzcp_Brightness},
                                                              {"contrast", TKzCamProperty::kzcp_Contrast},
                                                              {"resolution", TKzCamProperty::kzcp_VideoResolution}};
  static const std::map<std::string, TKzCamMovementEx> moves = {
      {"left", TKzCamMovementEx::kzdLeft},       {"upleft", TKzCamMovementEx::kzdUpLeft},
      {"downright", TKzCamMovementEx::kzdDownRight}, {"home", TKzCamMovementEx::kzdHome},
      {"hpatrol", TKzCamMovementEx::kzdHPatrol}};
  for (const char* vendor : {"foscam", "foscam-hd", "axis", "panasonic", "dlink", "mobotix"}) {
    SCOPED_TRACE(vendor);
    TVendorRig rig(vendor, {std::string("admin:pw:") + AdminLevel(vendor)});
    ASSERT_TRUE(rig.Started) << rig.Error;
    rig.As("admin", "pw", TKzUserAccess::uaAdmin);
    std::ifstream in(std::string(KZ_SOURCE_DIR) + "/tests/camera/vendor_requests/" + vendor + ".txt");
    ASSERT_TRUE(in.good());
    std::vector<std::string> want, got;
    std::string last;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t bar = line.find(" | ");
      const std::string op = line.substr(0, bar);
      want.push_back(line.substr(bar + 3, line.find(" | ", bar + 3) - bar - 3));
      if (op == last) continue;  // one operation, several requests
      last = op;
      std::istringstream words(op);
      std::string verb, what, value;
      words >> verb >> what >> value;
      rig.Targets();
      if (verb == "get") {
        EXPECT_TRUE(TKzIPCameraAPI::GetFromCamera(rig.Cam, groups.at(what))) << op;
      } else if (verb == "set") {
        EXPECT_TRUE(rig.Cam.ExecuteURL(TKzIPCameraAPI::SetToCameraURL(rig.Cam, groups.at(what), 0))) << op;
      } else if (verb == "prop") {
        EXPECT_TRUE(rig.Cam.ExecuteURL(TKzIPCameraAPI::SetPropURL(rig.Cam, props.at(what), value))) << op;
      } else if (verb == "move" || verb == "stop") {
        std::string a, b;
        TKzIPCameraAPI::GetMoveURLs(rig.Cam, moves.at(what), a, b);
        if (verb == "stop") a = TKzIPCameraAPI::GetStopURL(rig.Cam, moves.at(what)), b.clear();
        EXPECT_TRUE(rig.Cam.ExecuteURL(a)) << op;
        if (!b.empty()) {
          EXPECT_TRUE(rig.Cam.ExecuteURL(b)) << op;
        }
      } else if (verb == "call") {
        std::string result;
        EXPECT_TRUE(TKzIPCameraAPI::CallMethod(
            rig.Cam, what == "reboot" ? TKzCamMethod::kzcm_dmRebootDevice : TKzCamMethod::kzcm_LedOn, "", result))
            << op;
      }
      for (std::string& t : rig.Targets()) got.push_back(std::move(t));
    }
    EXPECT_EQ(got, want);
  }
}
