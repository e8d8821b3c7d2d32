// The run-time binding against the FFmpeg installed here, an empty folder and
// a folder holding another major version; the helpers' texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "ffmpeg/fmxMKzFFmpegLib.h"
#include "tests/kztestpeers.h"

namespace kz {
namespace {

TEST(FFmpegBinding, LoadsByFolderAndRefusesWhatDoesNotFit) {
  ASSERT_TRUE(LoadFFMpegLibraries("")) << LastFFmpegBindError();
  EXPECT_EQ(FFmpegFormatMajor(), 59);
  EXPECT_EQ(kzFFMPEG.load(), 4);
  EXPECT_TRUE(IsSupportedFFmpeg());
  EXPECT_NE(kzFF.avformat_open_input, nullptr);

  kztest::TTempDir empty;
  EXPECT_FALSE(LoadFFMpegLibraries(empty.Path()));
  EXPECT_EQ(LastFFmpegBindError(), "Library not found libavutil.so.");
  EXPECT_FALSE(IsSupportedFFmpeg());  // the folder is remembered: no silent fallback
  EXPECT_EQ(kzFF.avformat_open_input, nullptr);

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

}  // namespace
}  // namespace kz
