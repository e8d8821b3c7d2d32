// URL splitting, credentials in URLs, reply values, percent-encoding,
// Base64 and MD5.
#include <gtest/gtest.h>

#include "foundation/fmxMKzErrors.h"
#include "inet/fmxMKzMD5.h"
#include "inet/fmxMKzURLFuncs.h"
#include "platform/fmxMKzPlatformStream.h"

using namespace kz;

TEST(ParseURL, SplitsEveryPart) {
  struct {
    const char* Url;
    const char *Proto, *Host, *Port, *User, *Password, *Path;
  } cases[] = {
      {"http://cam.local/video.cgi", "http", "cam.local", "", "", "", "/video.cgi"},
      {"http://u:p@10.0.0.5:8080/a/b?x=1", "http", "10.0.0.5", "8080", "u", "p", "/a/b?x=1"},
      {"rtsp://admin@host:554", "rtsp", "host", "554", "admin", "", ""},
      {"http://host\\", "http", "host", "", "", "", ""},
      {"host:81/x", "", "host", "81", "", "", "/x"},
      {"http://[::1]:8000/v", "http", "::1", "8000", "", "", "/v"},
      // a password holding "@": the credentials end at the last "@" before the host
      {"http://me:p@ss@cam:90/img?mail=a@b", "http", "cam", "90", "me", "p@ss", "/img?mail=a@b"},
  };
  for (const auto& c : cases) {
    std::string proto, host, port, user, password, path;
    ParseURL(c.Url, proto, host, port, user, password, path);
    EXPECT_EQ(proto, c.Proto) << c.Url;
    EXPECT_EQ(host, c.Host) << c.Url;
    EXPECT_EQ(port, c.Port) << c.Url;
    EXPECT_EQ(user, c.User) << c.Url;
    EXPECT_EQ(password, c.Password) << c.Url;
    EXPECT_EQ(path, c.Path) << c.Url;
  }
  std::string host, path;
  int port = 0;
  ParseURL2("http://h:abc/p", 80, host, path, port);
  EXPECT_EQ(port, 80);
  ParseURL2("http://h:8081", 80, host, path, port);
  EXPECT_EQ(port, 8081);
  EXPECT_EQ(host, "h");
}

TEST(URLCredentials, ExtractDeleteAdd) {
  struct {
    const char *Url, *User, *Password, *Without;
  } cases[] = {
      {"http://admin:1234@cam/x", "admin", "1234", "http://cam/x"},
      {"http://admin@cam/x", "admin", "", "http://cam/x"},
      {"http://cam/x", "", "", "http://cam/x"},
      {"http://a@b:c@d@cam/x@y", "a@b", "c@d", "http://cam/x@y"},
      {"admin:1@cam", "", "", "cam"},  // no scheme: nothing extracted
      // Percent-encoded credentials are decoded where they are taken out.
      {"http://admin:p%40ss%3Aw%2Frd@cam:81/x", "admin", "p@ss:w/rd", "http://cam:81/x"},
      {"rtsp://a%3Ab:%25@cam/s", "a:b", "%", "rtsp://cam/s"},
      {"http://me:100%zz@cam/", "me", "100%zz", "http://cam/"},  // not an escape: kept as written
  };
  for (const auto& c : cases) {
    std::string user = "stale", password = "stale", proto, host, port, path;
    ExtractUserFromURL(c.Url, user, password);
    EXPECT_EQ(user, c.User) << c.Url;
    EXPECT_EQ(password, c.Password) << c.Url;
    EXPECT_EQ(DeleteUserFromURL(c.Url), c.Without) << c.Url;
    if (*c.User) {
      ParseURL(c.Url, proto, host, port, user, password, path);
      EXPECT_EQ(user + ":" + password, std::string(c.User) + ":" + c.Password) << c.Url;
    }
  }
  EXPECT_EQ(AddUserToURL("rtsp://cam/s", "u:p@"), "rtsp://u:p@cam/s");
  EXPECT_EQ(AddUserToURL("cam/s", "u:p@"), "cam/s");
  // Encoded where they are put in: what goes in comes out again, whatever it holds.
  const std::string odd = "\xC3\xA9 :@/?#%&=+;[]'\"";
  std::string user, password;
  ExtractUserFromURL(AddUserToURL("http://cam/x", KzMakeUserPart(odd, odd)), user, password);
  EXPECT_EQ(user, odd);
  EXPECT_EQ(password, odd);
  EXPECT_EQ(KzMakeUserPart("u", ""), "u@");
  EXPECT_EQ(KzMakeUserPart("", "p"), "");
}

TEST(URLHosts, DefaultPortsAreLeftOut) {
  EXPECT_EQ(GetHTTPHost("cam", 80), "cam");
  EXPECT_EQ(GetHTTPHost("cam", 0), "cam");
  EXPECT_EQ(GetHTTPHost("cam", 8080), "cam:8080");
  EXPECT_EQ(GetHTTPHost("cam", 554), "cam:554");
  EXPECT_EQ(GetRTSPHost("cam", 554), "cam");
  EXPECT_EQ(GetRTSPHost("cam", 8554), "cam:8554");
}

TEST(URLEncode, EscapesTheListedBytesOnly) {
  struct {
    const char *Plain, *Encoded;
  } cases[] = {
      {" +100%\"'\r\n\t", "%20%2B100%25%22%27%0D%0A%09"},
      {"/a=b&c:d?e~!", "/a=b&c:d?e~!"},
      {"\xD0\xAF", "%D0%AF"},  // a Cyrillic letter, by its UTF-8 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URLEncode(c.Plain), c.Encoded) << c.Plain;
    EXPECT_EQ(URLDecode(c.Encoded), c.Plain) << c.Encoded;
  }
  EXPECT_EQ(URLDecode("%4"), "%4");    // broken escapes stay as they are
  EXPECT_EQ(URLDecode("%zz1"), "%zz1");
}

TEST(ReplyValues, ThreeStyles) {
  const std::string urlText = "var Brightness=7;\nvar alias='front door';\nmode=\"day\";flag=yes;off=no;zero=0;\nbig=256;odd=3\nlast=5\n";
  EXPECT_EQ(URL_GetValue(urlText, "brightness"), "7");
  EXPECT_EQ(URL_GetValue(urlText, "ALIAS"), "front door");
  EXPECT_EQ(URL_GetValue(urlText, "mode"), "day");
  EXPECT_EQ(URL_GetValue(urlText, "missing"), "");
  EXPECT_EQ(URL_GetValueDef(urlText, "missing", "d"), "d");
  EXPECT_EQ(URL_GetValueInt(urlText, "brightness", -1), 7);
  EXPECT_EQ(URL_GetValueInt(urlText, "alias", -1), -1);
  EXPECT_TRUE(URL_HasValue(urlText, "odd"));
  EXPECT_EQ(URL_GetValueInt(urlText, "last", -1), 5);  // no ";" after it: the line ends it
  EXPECT_EQ(URL_GetValue("a=1\nb=2;", "a"), "1\nb=2");  // a ";" further on ends the value there
  EXPECT_FALSE(URL_HasValue(urlText, "rightness"));  // names start a word
  struct {
    const char* Name;
    bool Value;
  } bools[] = {{"flag", true}, {"off", false}, {"zero", false}, {"absent", false}, {"odd", true}, {"big", false}};
  for (const auto& b : bools) EXPECT_EQ(URL_GetValueBool(urlText, b.Name), b.Value) << b.Name;
  EXPECT_THROW(URL_GetValueBool(urlText, "alias"), EKzConvertError);

  const std::string xml = "<CGI_Result><result>0</result><Name>'cam'</Name><on>yes</on></CGI_Result>";
  EXPECT_EQ(XML_GetValue(xml, "name"), "cam");
  EXPECT_EQ(XML_GetValueInt(xml, "result", -1), 0);
  EXPECT_TRUE(XML_GetValueBool(xml, "on"));
  EXPECT_FALSE(XML_HasValue(xml, "absent"));
  EXPECT_EQ(XML_GetValueDef(xml, "absent", "x"), "x");

  const std::string colon = "Model: AXIS 211\r\nFirmware: 4.4\r\nPort: 8080\r\n";
  EXPECT_EQ(URLC_GetValue(colon, "model"), "AXIS 211");
  EXPECT_EQ(URLC_GetValueInt(colon, "port", 0), 8080);
  EXPECT_FALSE(URLC_HasValue(colon, "serial"));
}

TEST(Base64, RoundTripsAndRejectsBadLengths) {
  struct {
    std::string Plain, Encoded;
  } cases[] = {{"", ""},           {"a", "YQ=="},         {"ab", "YWI="},
               {"abc", "YWJj"},    {"user:pass", "dXNlcjpwYXNz"},
               {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.Plain), c.Encoded);
    EXPECT_EQ(DecodeBase64(c.Encoded), c.Plain);
  }
  EXPECT_EQ(DecodeBase64("YWJjZ"), "");   // 5 characters
  EXPECT_EQ(DecodeBase64("YW=j"), "");    // padding inside
  EXPECT_EQ(DecodeBase64("Y!Jj"), "");    // not the alphabet
}

TEST(MD5, RFC1321Suite) {
  struct {
    const char *Text, *Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MD5Print(MD5String(c.Text)), c.Digest) << c.Text;
    // The same bytes fed in uneven pieces.
    TKzMD5 m;
    const std::string t = c.Text;
    for (size_t i = 0; i < t.size(); i += 7) m.Update(t.data() + i, std::min<size_t>(7, t.size() - i));
    EXPECT_EQ(MD5Print(m.Final()), c.Digest);
  }
  TMemoryStream s;
  s.Write("message digest", 14);
  const TMD5Digest d = MD5Stream(s);
  EXPECT_EQ(MD5DigestToStr(d), "F96B697D7CB7938D525A2F31AAF161D0");
  EXPECT_TRUE(MD5DigestCompare(d, MD5Buffer("message digest", 14)));
  EXPECT_FALSE(MD5DigestCompare(d, MD5String("")));
  EXPECT_EQ(MD5Print(MD5File("/nonexistent/file")), "d41d8cd98f00b204e9800998ecf8427e");
}
