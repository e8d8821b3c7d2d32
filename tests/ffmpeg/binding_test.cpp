// The run-time binding against the FFmpeg installed here, an empty folder and
// a folder holding another major version, with the capability lists each
// gives; the helpers' texts; the engine's pure parts: the options FFmpeg is
// given, URLs with inserted credentials, the drop rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ffmpeg/fmxMKzFFmpeg.h"
#include "ffmpeg/fmxMKzFFmpegLib.h"
#include "ffmpeg/fmxMKzFFmpegLists.h"
#include "tests/kztestpeers.h"

namespace kz {
namespace {

TEST(FFmpegBinding, LoadsByFolderAndRefusesWhatDoesNotFit) {
  ASSERT_TRUE(LoadFFMpegLibraries("")) << LastFFmpegBindError();
  EXPECT_EQ(FFmpegFormatMajor(), 59);
  EXPECT_EQ(kzFFMPEG.load(), 4);
  EXPECT_TRUE(IsSupportedFFmpeg());
  EXPECT_NE(kzFF.avformat_open_input, nullptr);
  // The capability lists follow the loaded FFmpeg.
  TKzFFmpegList formats, rates, video;
  GetListOfAvailableFFmpegFileFormats(formats);
  EXPECT_NE(std::find(formats.begin(), formats.end(), std::make_pair(std::string("MKV"), int64_t(5))), formats.end());
  GetListOfAvailableSampleRates(TKzAudioCodec::kzacAMR, TKzSampleFormat::kzsf16, rates);
  EXPECT_EQ(rates, (TKzFFmpegList{{"8000", 8000}}));
  GetListOfAvailableFFmpegVideoCodecs(video, "Default", true);
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video[0], std::make_pair(std::string("Default"), int64_t(0)));
  std::vector<std::string> decoders, longNames;
  ASSERT_TRUE(GetListOfVideoDecoders(decoders, &longNames));
  EXPECT_EQ(decoders.size(), longNames.size());
  EXPECT_NE(std::find(decoders.begin(), decoders.end(), "h264"), decoders.end());

  kztest::TTempDir empty;
  EXPECT_FALSE(LoadFFMpegLibraries(empty.Path()));
  EXPECT_EQ(LastFFmpegBindError(), "Library not found libavutil.so.");
  EXPECT_FALSE(IsSupportedFFmpeg());  // the folder is remembered: no silent fallback
  EXPECT_EQ(kzFF.avformat_open_input, nullptr);
  GetListOfAvailableFFmpegFileFormats(formats);
  EXPECT_TRUE(formats.empty());
  EXPECT_FALSE(GetListOfAudioEncoders(decoders));
  EXPECT_TRUE(decoders.empty());
  // Without FFmpeg playing returns at once and reports nothing.
  TKzMFFMPEG player;
  bool called = false;
  player.OnChangeState = [&](void*, TKzFFMState) { called = true; };
  player.PlayVideo("/nonexistent.mp4");
  EXPECT_FALSE(called);
  EXPECT_EQ(player.State(), TKzFFMState::kzffmsInit);

  // A folder whose avutil is of another major version is refused, naming both.
  kztest::TTempDir other;
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libavutil.so.57", other / "libavutil.so.56");
  EXPECT_FALSE(LoadFFMpegLibraries(other.Path()));
  EXPECT_EQ(LastFFmpegBindError(), "FFmpeg libavutil.so.56 found, but this build needs libavutil.so.57");

  // The real libraries by absolute path.
  kztest::TTempDir real;
  for (const char* n : {"libavutil.so.57", "libavcodec.so.59", "libavformat.so.59", "libswscale.so.6",
                        "libswresample.so.4"})
    std::filesystem::create_symlink(std::string("/usr/lib/x86_64-linux-gnu/") + n, real / n);
  ASSERT_TRUE(LoadFFMpegLibraries(real.Path())) << LastFFmpegBindError();
  EXPECT_EQ(kzFFMPEG.load(), 4);
  EXPECT_EQ(kzFF.avdevice_register_all, nullptr);  // optional and absent from that folder
}

TEST(FFmpegBinding, GenerationsAndHelperTexts) {
  const struct {
    int Major, Generation;
  } gens[] = {{56, 2}, {57, 2}, {58, 3}, {59, 4}, {60, 5}, {61, 6}, {62, 6}};
  for (const auto& g : gens) EXPECT_EQ(FFmpegGenerationOf(g.Major), g.Generation) << g.Major;

  ASSERT_TRUE(LoadFFMpegLibraries("")) << LastFFmpegBindError();
  const AVRational ms{1, 1000};
  EXPECT_EQ(av_ts2str(AV_NOPTS_VALUE), "NOPTS");
  EXPECT_EQ(av_ts2str(-42), "-42");
  EXPECT_EQ(av_ts2timestr(AV_NOPTS_VALUE, &ms), "NOPTS");
  EXPECT_EQ(av_ts2timestr(1234567, &ms), "1234.57");
  EXPECT_EQ(av_err2str(AVERROR_EOF), "End of file");
  EXPECT_EQ(av_err2str(AVERROR(EINVAL)), "Invalid argument");

  // FFmpeg's log lines reach the sink without credentials.
  static std::vector<std::string> logged;
  SetFFmpegLogSink([](int, const std::string& Line) { logged.push_back(Line); });
  RegisterFFMPEG();
  kzFF.av_log(nullptr, AV_LOG_ERROR, "Opening rtsp://admin:secret@10.1.1.1:554/x failed\n");
  kzFF.av_log(nullptr, AV_LOG_DEBUG, "not passed on\n");
  SetFFmpegLogSink(nullptr);
  EXPECT_EQ(logged, std::vector<std::string>{"Opening rtsp://10.1.1.1:554/x failed\n"});
}


std::string Joined(const TKzFFmpegOptionList& L) {
  std::string out;
  for (const auto& [n, v] : L) out += n + "=" + v + ";";
  return out;
}

TEST(FFmpegEngine, OptionsUnderFFmpegsNames) {
  const std::string whitelistNet = "protocol_whitelist=rtsp,rtp,udp,tcp,http,https,tls,httpproxy;";
  TKzFFmpegOptions o;
  o.ProxyManual = true;
  o.ProxyHost = "proxy";
  o.ProxyPort = 3128;
  o.RTSPTransport = 0;
  o.RTSPFlags = kzRtspListen | kzRtspFilterSrc;
  o.IsVideo = false;
  o.STimeout = 5000000;
  o.TimeOut = 7;
  o.ProbeSize = 10;
  o.CustomProperties = {"user_agent=kz test", "broken line", "=x"};
  EXPECT_EQ(Joined(KzFFmpegInputOptions(o, false)),
            "http_proxy=http://proxy:3128;rtsp_transport=none;rtsp_flags=listen+filter_src;allowed_media_types=audio;"
            "max_delay=0;timeout=5000000;buffer_size=1000000;timeout=7;recv_buffer_size=65535;tcp_nodelay=0;"
            "bitrate=0;burst_bits=0;overrun_nonfatal=1;probesize=32;user_agent=kz test;protocol_whitelist=file;");
  o.UseFFMpegProperty = false;
  EXPECT_EQ(Joined(KzFFmpegInputOptions(o, true)), whitelistNet);
  EXPECT_EQ(Joined(KzFFmpegDecoderOptions(TKzFFmpegOptions{})), "threads=0;");
}

TEST(FFmpegEngine, URLsGetCredentialsAndPorts) {
  TKzFFmpegOptions o;
  o.UserName = "admin";
  o.UserPassword = "pw";
  o.RTSPPort = 8554;
  o.HTTPPort = 8080;
  const struct {
    const char *In, *Out;
  } cases[] = {
      {"rtsp://cam/live", "rtsp://admin:pw@cam:8554/live"},
      {"rtsp://cam:554/live", "rtsp://admin:pw@cam:554/live"},
      {"rtsp://me:x@cam/live", "rtsp://me:x@cam:8554/live"},
      {"http://cam?x=1", "http://admin:pw@cam:8080?x=1"},
      {"/tmp/file.mp4", "/tmp/file.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(KzFFmpegMakeURL(c.In, o), c.Out) << c.In;
}

TEST(FFmpegEngine, DropRuleShowsEverySixthLateFrame) {
  TKzMFFMPEG player;
  std::string shown;
  for (const bool drop : {true, false}) {
    player.Options.FrameDrop = drop;
    for (int i = 0; i < 8; ++i) {
      double wait = -0.05;  // late
      shown += player.ShouldDropFrame(wait, false) ? "d" : "s";
      if (!drop) {
        EXPECT_DOUBLE_EQ(wait, 0.01);
      }
    }
    double wait = -0.05;
    shown += player.ShouldDropFrame(wait, true) ? "d" : "S";  // the first picture is never dropped
    EXPECT_DOUBLE_EQ(wait, -0.05);
    wait = 0.02;
    shown += player.ShouldDropFrame(wait, false) ? "d" : "s";
    shown += "|";
  }
  EXPECT_EQ(shown, "dddddsddSs|ssssssssSs|");
}

}  // namespace
}  // namespace kz
