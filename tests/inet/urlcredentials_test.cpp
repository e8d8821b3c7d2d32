// kz-test-labels: peer
// Credentials in URLs travel percent-encoded: they are decoded where they are
// taken out, encoded where they are put in, and such a URL logs in against
// Apache httpd with Basic and Digest and against lighttpd with Digest.
#include <gtest/gtest.h>

#include "inet/fmxMKzURLFuncs.h"
#include "tests/kztestneed.h"
#include "tests/kztestpeers.h"

using namespace kz;
using namespace kztest;

namespace {
const char* const kPassword = "p@ss:w/rd%9";

// kztool http with the credentials in the URL.
TToolRun GetWithURLCredentials(const TTempDir& Dir, const std::string& Rest) {
  return RunTool(Dir, AppPath("kztool") + " http 'http://alice:" + KzEncodeURLComponent(kPassword) + "@" + Rest + "'");
}

}  // namespace

TEST(URLCredentials, DecodedWhereTakenOutEncodedWherePutIn) {
  struct {
    const char *Url, *User, *Password, *Host;
  } cases[] = {
      {"http://admin:p%40ss%3Aw%2Frd@cam:81/x", "admin", "p@ss:w/rd", "cam"},
      {"rtsp://a%3Ab:%25@cam/s", "a:b", "%", "cam"},
      {"http://me:100%zz@cam/", "me", "100%zz", "cam"},  // not an escape: kept as written
  };
  for (const auto& c : cases) {
    std::string user, password, proto, host, port, path;
    ExtractUserFromURL(c.Url, user, password);
    EXPECT_EQ(user, c.User) << c.Url;
    EXPECT_EQ(password, c.Password) << c.Url;
    ParseURL(c.Url, proto, host, port, user, password, path);
    EXPECT_EQ(user, c.User) << c.Url;
    EXPECT_EQ(password, c.Password) << c.Url;
    EXPECT_EQ(host, c.Host) << c.Url;
  }
  // What goes in comes out again, whatever it holds.
  const std::string odd = "\xC3\xA9 :@/?#%&=+;[]'\"";
  std::string user, password;
  ExtractUserFromURL(AddUserToURL("http://cam/x", KzMakeUserPart(odd, odd)), user, password);
  EXPECT_EQ(user, odd);
  EXPECT_EQ(password, odd);
  EXPECT_EQ(KzMakeUserPart("u", ""), "u@");
  EXPECT_EQ(KzMakeUserPart("", "p"), "");
}

TEST(URLCredentials, EncodedPasswordLogsInEverywhere) {
  TTempDir dir;
  MakeAuthSite(dir, kPassword);
  KZ_NEED(HaveProgram("apache2") && HaveProgram("lighttpd"), "apache2 and lighttpd are needed");
  const std::string d = dir.Path();
  TApacheServer apache(dir, d + "/www", ApacheAuthModules(), ApacheAuthConf(d));
  KZ_NEED(apache.Why().empty(), apache.Why());
  const uint16_t lport = FreePort();
  WriteFile(dir / "lighttpd.conf",
            "server.document-root = \"" + (dir / "www") + "\"\nserver.port = " + std::to_string(lport) +
                "\nserver.bind = \"127.0.0.1\"\nserver.username = \"nobody\"\nserver.groupname = \"nogroup\"\n"
                "server.errorlog = \"" + (dir / "lighttpd.err") + "\"\n"
                "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + (dir / "htdigest") + "\"\n"
                "auth.require = ( \"/digest/\" => ( \"method\" => \"digest\", \"realm\" => \"kzdigest\", "
                "\"require\" => \"valid-user\" ), \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => \"kzbasic\", "
                "\"require\" => \"valid-user\" ) )\n");
  TPeer lighttpd;
  ASSERT_TRUE(lighttpd.Start({"lighttpd", "-D", "-f", dir / "lighttpd.conf"}, dir / "lighttpd.log"));
  ASSERT_TRUE(lighttpd.WaitListening(lport, 10000)) << ReadFile(dir / "lighttpd.log");
  struct {
    const char* Server;
    uint16_t Port;
    const char* Path;
    const char* Body;
  } cases[] = {
      {"apache", apache.Port, "/basic/x.txt", "basic ok\n"},
      {"apache", apache.Port, "/digest/x.txt", "digest ok\n"},
      {"lighttpd", lport, "/digest/x.txt", "digest ok\n"},
  };
  for (const auto& c : cases) {
    const TToolRun r = GetWithURLCredentials(dir, "127.0.0.1:" + std::to_string(c.Port) + c.Path);
    EXPECT_EQ(r.Exit, 0) << c.Server << c.Path << "\n" << r.Err;
    EXPECT_EQ(r.Out, c.Body) << c.Server << c.Path;
  }
}
