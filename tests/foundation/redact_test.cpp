// Credentials are taken out of texts before they are shown or logged.
#include <gtest/gtest.h>

#include "foundation/fmxMKzMessages.h"
#include "foundation/fmxMKzRedact.h"
#include "foundation/fmxMKzType.h"
#include "platform/fmxMKzPlatformMainThread.h"

using namespace kz;

TEST(Redact, DropsUserInfoAndCredentialValues) {
  struct {
    const char *Text, *Want;
  } cases[] = {
      {"http://admin:secret@host/x", "http://host/x"},
      {"cannot open rtsp://u:p%40ss%3Aw%2Frd@10.0.0.5:554/s now", "cannot open rtsp://10.0.0.5:554/s now"},
      {"[https://me@cam:8443]", "[https://cam:8443]"},
      // the credentials end at the last "@" before the host; an "@" in the path stays
      {"http://a@b:c@d@cam/x@y?mail=e@f", "http://cam/x@y?mail=e@f"},
      {"http://cam/videostream.cgi?user=admin&pwd=p%40ss&rate=0",
       "http://cam/videostream.cgi?user=***&pwd=***&rate=0"},
      {"/cgi?LOGINUSE=a;loginpas=b#top", "/cgi?LOGINUSE=***;loginpas=***#top"},
      {"auth=\"two words\" next", "auth=*** next"},
      {"run with --password=hunter2 please", "run with --password=*** please"},
      {"Authorization: Basic YWRtaW46c2VjcmV0\r\nHost: cam", "Authorization: ***\r\nHost: cam"},
      // names that only contain a credential name, and empty values, stay
      {"superuser=x&passwordless=1&user=&userid=7", "superuser=x&passwordless=1&user=&userid=7"},
      {"no URL here: user admin", "no URL here: user admin"},
      {"http://host:80/@x", "http://host:80/@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(KzRedactCredentials(c.Text), c.Want) << c.Text;
}

TEST(Redact, DebugTextsArriveWithoutCredentials) {
  int sender = 0;
  std::string got;
  KzMessages().RegisterMessageHandler2(&sender, KZ_MSG_DEBUG,
                                       [&](TMessage& M) { got = KzMessageText(M); });
  KzPostMessageDebug(&sender, 0, "GET http://admin:p%40ss@cam/video.cgi?pwd=s3cret");
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }, 5000));
  EXPECT_EQ(got, "GET http://cam/video.cgi?pwd=***");
  KzMessages().UnRegister2(&sender);
}
