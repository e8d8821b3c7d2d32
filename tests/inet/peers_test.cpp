// kz-test-labels: peer slow
// The HTTP client against real servers started on loopback: Apache httpd
// (Basic, Digest, keep-alive, redirects), lighttpd (Digest), Python's
// http.server (HTTP/1.0), ffmpeg serving Motion-JPEG (chunked) and
// tinyproxy (CONNECT, with and without proxy authentication).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/kztestneed.h"
#include "inet/fmxMKzInet.h"
#include "inet/fmxMKzMD5.h"
#include "inet/fmxMKzURLFuncs.h"
#include "tests/inet/kzinettest.h"

using namespace kz;
using namespace kztest;
using Clock = std::chrono::steady_clock;

namespace {
const uint32_t kStatusLevel = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

PInet Open(const char* Proxy = nullptr, TKzTimeOut Class = TKzTimeOut::kztMedium) {
  PInet h = InternetOpen("kz-tests", 0, Proxy, nullptr, 0);
  SetInetTimeOut(h, Class);
  return h;
}

// Runs a command, returning its exit code; output to the given files.
int Shell(const std::string& Command) { return WEXITSTATUS(std::system(Command.c_str())); }

std::string Kztool() { return AppPath("kztool"); }

std::string Url(uint16_t Port, const std::string& Path) { return "http://127.0.0.1:" + std::to_string(Port) + Path; }

// The files every server offers: a small text, 1 MB of bytes, protected copies.
void MakeSite(const TTempDir& D, std::string& Big) {
  std::filesystem::create_directories(D / "www/basic");
  std::filesystem::create_directories(D / "www/digest");
  WriteFile(D / "www/small.txt", "small file\n");
  Big.resize(1 << 20);
  for (size_t i = 0; i < Big.size(); ++i) Big[i] = char((i * 2654435761u) >> 13);
  WriteFile(D / "www/big.bin", Big);
  WriteFile(D / "www/basic/x.txt", "basic ok\n");
  WriteFile(D / "www/digest/x.txt", "digest ok\n");
  // htdigest line: user:realm:MD5(user:realm:password)
  WriteFile(D / "htdigest", "alice:kzdigest:" + MD5Print(MD5String("alice:kzdigest:s3cret")) + "\n");
  Shell("htpasswd -bc " + (D / "htpasswd") + " alice s3cret >/dev/null 2>&1");
  Shell("chmod -R a+rX " + D.Path());
}
}  // namespace

// ---------------------------------------------------------------- Apache

class Apache : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<TTempDir>();
    MakeSite(*Dir, Big);
    const std::string d = Dir->Path();
    std::string conf =
        "<Location /basic>\n  AuthType Basic\n  AuthName \"kzbasic\"\n  AuthUserFile " + d +
        "/htpasswd\n  Require valid-user\n</Location>\n"
        "<Location /digest>\n  AuthType Digest\n  AuthName \"kzdigest\"\n  AuthDigestProvider file\n"
        "  AuthUserFile " + d + "/htdigest\n  Require valid-user\n</Location>\n";
    // Two chains: four redirects, and five. The port is known only once the
    // server is made, so the chains are relative to it.
    for (int i = 1; i <= 4; ++i)
      conf += "Redirect 302 /r" + std::to_string(i) + " BASE" + (i < 4 ? "/r" + std::to_string(i + 1) : "/small.txt") + "\n";
    for (int i = 1; i <= 5; ++i)
      conf += "Redirect 302 /s" + std::to_string(i) + " BASE" + (i < 5 ? "/s" + std::to_string(i + 1) : "/small.txt") + "\n";
    Port = FreePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(Port);
    for (size_t p = conf.find("BASE"); p != std::string::npos; p = conf.find("BASE", p)) conf.replace(p, 4, base);
    Server = std::make_unique<TApacheServer>(*Dir, d + "/www",
                                             std::vector<std::string>{"authz_core", "authz_user", "authn_core",
                                                                      "authn_file", "auth_basic", "auth_digest",
                                                                      "alias"},
                                             conf, Port);
    if (!Server->Why().empty()) Server.reset();
  }
  static void TearDownTestSuite() {
    Server.reset();
    Dir.reset();
    KzInetShutdown();
  }
  void SetUp() override {
    KZ_NEED(Server, "apache2 could not be started here");
  }
  PInet Connect(const char* User = nullptr, const char* Password = nullptr) {
    PInet h = Open();
    if (!InternetConnect(h, "127.0.0.1", Port, User, Password, INTERNET_SERVICE_HTTP, 0, 0)) CloseAll(h);
    return h;
  }
  static std::unique_ptr<TTempDir> Dir;
  static std::unique_ptr<TApacheServer> Server;
  static uint16_t Port;
  static std::string Big;
};
std::unique_ptr<TTempDir> Apache::Dir;
std::unique_ptr<TApacheServer> Apache::Server;
uint16_t Apache::Port = 0;
std::string Apache::Big;

TEST_F(Apache, KeepAliveCarriesManyRequestsOnOneConnection) {
  PInet h = Connect();
  ASSERT_NE(h, nullptr);
  const TKzSocket first = h->Socket;
  for (int i = 0; i < 20; ++i) {
    const TFetch f = Fetch(h, i % 5 == 4 ? "/big.bin" : "/small.txt");
    ASSERT_TRUE(f.Ok) << i;
    ASSERT_EQ(f.Status, 200u);
    if (i % 5 == 4) {
      EXPECT_TRUE(f.Body == Big) << "1 MB body differs, " << f.Body.size() << " bytes";
    } else {
      EXPECT_EQ(f.Body, "small file\n");
    }
    EXPECT_EQ(h->Socket, first) << "reconnected at request " << i;
  }
  CloseAll(h);
}

TEST_F(Apache, BasicAndDigestAcceptRightCredentials) {
  struct {
    const char* Path;
    const char* Body;
  } cases[] = {{"/basic/x.txt", "basic ok\n"}, {"/digest/x.txt", "digest ok\n"}};
  for (const auto& c : cases) {
    PInet h = Connect("alice", "s3cret");
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 10; ++i) {  // Digest: nc 1..10 on one nonce
      const TFetch f = Fetch(h, c.Path);
      EXPECT_EQ(f.Status, 200u) << c.Path << " request " << i;
      EXPECT_EQ(f.Body, c.Body);
    }
    CloseAll(h);
  }
}

// The one check of a wrong password against a real server's Basic and
// Digest: the reply is the 401, not a retry loop.
TEST_F(Apache, WrongPasswordIsA401) {
  for (const char* path : {"/basic/x.txt", "/digest/x.txt"}) {
    PInet h = Connect("alice", "wrong");
    ASSERT_NE(h, nullptr);
    const TFetch f = Fetch(h, path);
    EXPECT_TRUE(f.Ok);
    EXPECT_EQ(f.Status, 401u) << path;
    CloseAll(h);
  }
}

TEST_F(Apache, FollowsAtMostFourRedirects) {
  PInet h = Connect();
  ASSERT_NE(h, nullptr);
  TFetch f = Fetch(h, "/r1");
  EXPECT_EQ(f.Status, 200u);
  EXPECT_EQ(f.Body, "small file\n");
  CloseAll(h);
  h = Connect();
  ASSERT_NE(h, nullptr);
  f = Fetch(h, "/s1");
  EXPECT_FALSE(f.Ok);
  EXPECT_EQ(h->RedirectCount, 4);
  CloseAll(h);
}

TEST_F(Apache, Probes) {
  EXPECT_TRUE(CheckHTTP_URL("", Url(Port, "/small.txt"), "", "", TKzTimeOut::kztShort, 0));
  EXPECT_TRUE(CheckHTTP_URL("", Url(Port, "/digest/x.txt"), "alice", "s3cret", TKzTimeOut::kztShort, 0));
  EXPECT_FALSE(CheckHTTP_URL("", Url(Port, "/basic/x.txt"), "alice", "nope", TKzTimeOut::kztShort, 0));
  EXPECT_FALSE(CheckHTTP_URL("", Url(Port, "/missing"), "", "", TKzTimeOut::kztShort, 0));
  EXPECT_TRUE(CheckHTTP_URL("", "http://127.0.0.1/small.txt", "", "", TKzTimeOut::kztShort, Port));
  EXPECT_TRUE(CheckConnect("", Url(Port, "/missing"), "", "", TKzTimeOut::kztShort, 0));
}

TEST_F(Apache, KztoolHttp) {
  const std::string tool = Kztool(), out = *Dir / "out", err = *Dir / "err";
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
  struct {
    std::string Args;
    int Exit;
    std::string Body;
    std::string Status;
  } cases[] = {
      {Url(Port, "/small.txt"), 0, "small file\n", "status: 200"},
      {"http://alice:s3cret@127.0.0.1:" + std::to_string(Port) + "/digest/x.txt", 0, "digest ok\n", "status: 200"},
      {Url(Port, "/basic/x.txt") + " --user alice --password s3cret", 0, "basic ok\n", "status: 200"},
      {Url(Port, "/small.txt") + " --head", 0, "", "status: 200"},
      {Url(Port, "/missing"), 1, "", "status: 404"},
      {Url(FreePort(), "/"), 1, "", "cannot connect"},
  };
  for (const auto& c : cases) {
    const int rc = Shell(tool + " http " + c.Args + " >" + out + " 2>" + err);
    EXPECT_EQ(rc, c.Exit) << c.Args;
    if (!c.Body.empty()) {
      EXPECT_EQ(ReadFile(out), c.Body) << c.Args;
    }
    EXPECT_NE(ReadFile(err).find(c.Status), std::string::npos) << c.Args << ": " << ReadFile(err);
    EXPECT_EQ((ReadFile(out) + ReadFile(err)).find("s3cret"), std::string::npos);  // credentials never printed
  }
}

// ---------------------------------------------------------------- lighttpd

TEST(Lighttpd, DigestAuthentication) {
  KZ_NEED(HaveProgram("lighttpd"), "lighttpd is not installed");
  TTempDir dir;
  std::string big;
  MakeSite(dir, big);
  const uint16_t port = FreePort();
  WriteFile(dir / "lighttpd.conf",
            "server.document-root = \"" + (dir / "www") + "\"\nserver.port = " + std::to_string(port) +
                "\nserver.bind = \"127.0.0.1\"\nserver.username = \"nobody\"\nserver.groupname = \"nogroup\"\n"
                "server.errorlog = \"" + (dir / "lighttpd.err") + "\"\n"
                "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + (dir / "htdigest") + "\"\n"
                "auth.require = ( \"/digest/\" => ( \"method\" => \"digest\", \"realm\" => \"kzdigest\", "
                "\"require\" => \"valid-user\" ) )\n");
  Shell("chmod -R a+rX " + dir.Path() + " && chmod a+w " + dir.Path());
  TPeer server;
  ASSERT_TRUE(server.Start({"lighttpd", "-D", "-f", dir / "lighttpd.conf"}, dir / "lighttpd.log"));
  ASSERT_TRUE(server.WaitListening(port, 10000)) << ReadFile(dir / "lighttpd.log");
  PInet h = Open();
  ASSERT_TRUE(InternetConnect(h, "127.0.0.1", port, "alice", "s3cret", INTERNET_SERVICE_HTTP, 0, 0));
  for (int i = 0; i < 3; ++i) {
    const TFetch f = Fetch(h, "/digest/x.txt");
    EXPECT_EQ(f.Status, 200u) << i;
    EXPECT_EQ(f.Body, "digest ok\n");
  }
  CloseAll(h);
}

// ---------------------------------------------------------------- Python

TEST(PythonHttpServer, Http10ReplyEndsByClosing) {
  KZ_NEED(std::system((Python() + " -c 'import http.server' 2>/dev/null").c_str()) == 0, "no python3");
  TTempDir dir;
  std::string big;
  MakeSite(dir, big);
  const uint16_t port = FreePort();
  TPeer server;
  ASSERT_TRUE(server.Start({Python(), "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                            "--directory", dir / "www"},
                           dir / "python.log"));
  ASSERT_TRUE(server.WaitListening(port, 10000));
  PInet h = Open();
  ASSERT_TRUE(InternetConnect(h, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  for (int i = 0; i < 2; ++i) {
    const TFetch f = Fetch(h, "/big.bin", 4096);
    EXPECT_TRUE(f.Ok);
    EXPECT_EQ(f.Status, 200u);
    EXPECT_TRUE(f.Body == big) << f.Body.size();
    EXPECT_EQ(h->VersionProtocol, "HTTP/1.0");
    EXPECT_EQ(h->Socket, KZ_INVALID_SOCKET);  // the connection closed after the body
  }
  CloseAll(h);
}

// ---------------------------------------------------------------- ffmpeg

// A live Motion-JPEG stream sent chunked, read in small odd pieces so that
// chunk-size lines fall across reads. Each part must have exactly the
// length it announces.
TEST(FfmpegMjpeg, ChunkedStreamDeChunked) {
  KZ_NEED(HaveProgram("ffmpeg"), "ffmpeg is not installed");
  TTempDir dir;
  const uint16_t port = FreePort();
  TPeer server;
  ASSERT_TRUE(server.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25", "-q:v", "5", "-f", "mpjpeg", "-listen", "1",
                            Url(port, "/stream.mjpg")},
                           dir / "ffmpeg.log"));
  ASSERT_TRUE(server.WaitListening(port, 15000)) << ReadFile(dir / "ffmpeg.log");
  PInet h = Open();
  h->cOPEN_CONNECT = 1;  // ffmpeg serves one client: no parallel sockets
  ASSERT_TRUE(InternetConnect(h, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  uint32_t status = 0, index = 0;
  ASSERT_TRUE(HttpOpenRequest(h, "GET", "/stream.mjpg", nullptr, nullptr, nullptr, 0, 0));
  ASSERT_TRUE(HttpSendRequest(h, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(HttpQueryInfo(h, kStatusLevel, status, index));
  ASSERT_EQ(status, 200u);
  ASSERT_TRUE(h->Chunked) << h->Header;

  std::string data;
  char buf[997];
  uint32_t n = 0;
  int frames = 0;
  const auto end = Clock::now() + std::chrono::seconds(30);  // a bound, not a rate
  size_t pos = 0;
  while (Clock::now() < end && frames < 40 && InternetReadFile(h, buf, sizeof buf, n) && n > 0) {
    data.append(buf, n);
    // Parse complete parts: "--ffmpeg\r\nContent-Type: image/jpeg\r\nContent-Length: N\r\n\r\n" N bytes "\r\n".
    for (;;) {
      const size_t hdrEnd = data.find("\r\n\r\n", pos);
      if (hdrEnd == std::string::npos) break;
      const std::string hdr = data.substr(pos, hdrEnd - pos);
      ASSERT_EQ(hdr.rfind("--", 0), 0u) << "part header: " << hdr.substr(0, 60);
      const size_t cl = KzPosI(hdr, "Content-Length: ");
      ASSERT_NE(cl, std::string::npos) << hdr;
      const size_t len = std::stoul(hdr.substr(cl + 16));
      if (data.size() < hdrEnd + 4 + len + 2) break;
      const std::string jpeg = data.substr(hdrEnd + 4, len);
      ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
      ASSERT_EQ(jpeg.substr(len - 2), "\xFF\xD9");
      ASSERT_EQ(data.substr(hdrEnd + 4 + len, 2), "\r\n");
      pos = hdrEnd + 4 + len + 2;
      ++frames;
    }
  }
  EXPECT_EQ(frames, 40);
  CloseAll(h);
}

// ---------------------------------------------------------------- tinyproxy

TEST_F(Apache, ThroughTinyproxyWithConnect) {
  KZ_NEED(HaveProgram("tinyproxy"), "tinyproxy is not installed");
  struct {
    const char* Auth;        // BasicAuth line of the proxy, or none
    const char* ProxyUser;
    const char* ProxyPassword;
    uint32_t Status;
  } cases[] = {{"", nullptr, nullptr, 200},
               {"BasicAuth kzproxy pr0xy\n", "kzproxy", "pr0xy", 200},
               // tinyproxy refuses wrong proxy credentials with 401
               {"BasicAuth kzproxy pr0xy\n", "kzproxy", "bad", 401},
               {"BasicAuth kzproxy pr0xy\n", nullptr, nullptr, 407}};
  for (const auto& c : cases) {
    const uint16_t port = FreePort();
    WriteFile(*Dir / "tinyproxy.conf", "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\n"
                                       "Allow 127.0.0.1\nMaxClients 20\nUser nobody\nGroup nogroup\n"
                                       "LogFile \"" + (*Dir / "tinyproxy.log") + "\"\nLogLevel Info\n" + c.Auth);
    Shell("touch " + (*Dir / "tinyproxy.log") + " && chmod a+rw " + (*Dir / "tinyproxy.log"));
    TPeer proxy;
    ASSERT_TRUE(proxy.Start({"tinyproxy", "-d", "-c", *Dir / "tinyproxy.conf"}, *Dir / "tinyproxy.out"));
    ASSERT_TRUE(proxy.WaitListening(port, 10000)) << ReadFile(*Dir / "tinyproxy.out");
    const std::string proxyText = "127.0.0.1:" + std::to_string(port);
    PInet h = Open(proxyText.c_str());
    if (c.ProxyUser) {
      InternetSetOption(h, INTERNET_OPTION_PROXY_USERNAME, c.ProxyUser, 64);
      InternetSetOption(h, INTERNET_OPTION_PROXY_PASSWORD, c.ProxyPassword, 64);
    }
    ASSERT_TRUE(InternetConnect(h, "127.0.0.1", Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    for (int i = 0; i < 3; ++i) {  // later requests go through the same tunnel
      const TFetch f = Fetch(h, "/small.txt");
      EXPECT_EQ(f.Status, c.Status) << c.Auth << " request " << i << "\n" << ReadFile(*Dir / "tinyproxy.log");
      if (c.Status == 200) {
        EXPECT_EQ(f.Body, "small file\n");
      }
    }
    CloseAll(h);
    KzInetShutdown();  // no pooled tunnels into the next proxy's run
  }
}

// A server challenge answered through a proxy: the request is sent again
// through a new tunnel, not to the proxy itself.
TEST_F(Apache, DigestThroughTinyproxy) {
  KZ_NEED(HaveProgram("tinyproxy"), "tinyproxy is not installed");
  const uint16_t port = FreePort();
  WriteFile(*Dir / "tinyproxy2.conf", "Port " + std::to_string(port) +
                                          "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n"
                                          "User nobody\nGroup nogroup\nLogLevel Critical\n");
  TPeer proxy;
  ASSERT_TRUE(proxy.Start({"tinyproxy", "-d", "-c", *Dir / "tinyproxy2.conf"}, *Dir / "tinyproxy2.out"));
  ASSERT_TRUE(proxy.WaitListening(port, 10000));
  const std::string proxyText = "127.0.0.1:" + std::to_string(port);
  PInet h = Open(proxyText.c_str());
  ASSERT_TRUE(InternetConnect(h, "127.0.0.1", Port, "alice", "s3cret", INTERNET_SERVICE_HTTP, 0, 0));
  const TFetch f = Fetch(h, "/digest/x.txt");
  EXPECT_EQ(f.Status, 200u);
  EXPECT_EQ(f.Body, "digest ok\n");
  CloseAll(h);
  KzInetShutdown();
}
