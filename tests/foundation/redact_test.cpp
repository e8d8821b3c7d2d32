// Credentials are taken out of texts before they are shown or logged (the
// debug notification on its way: messages_test).
#include <gtest/gtest.h>

#include "foundation/fmxMKzRedact.h"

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
