// The camera component: start and stop for the device kinds, fetch-thread
// end reports, consumer notifications, properties with rules of their own
// and login.
#include <gtest/gtest.h>

#include "camera/fmxMKzCamControl.h"
#include "camera_doubles.h"
#include "foundation/fmxMKzErrors.h"
#include "platform/fmxMKzPlatformLoginForm.h"
#include "video/fmxMKzImageWrapper.h"

using namespace kz;
using namespace kztest;

namespace {
// A camera with its fetch threads made by the fake factory, and the end
// reports it gives.
struct TCameraRig {
  TFakeStreamFactory Factory;
  TKzCamera Camera{nullptr};
  std::vector<int32_t> StreamEnds;
  std::vector<int32_t> FileEnds;
  int VideoStarts = 0;
  TCameraRig() {
    Camera.OnEndVideoStream = [this](TComponent*, int32_t s) { StreamEnds.push_back(s); };
    Camera.OnEndVideoFile = [this](TComponent*, int32_t s) { FileEnds.push_back(s); };
    Camera.OnVideoStart = [this](TComponent*) { ++VideoStarts; };
  }
  TKzCamStreamParams LastParams() {
    std::lock_guard<std::mutex> g(Factory.Control.Lock);
    return Factory.Control.Created.back().second;
  }
  TKzCamStreamKind LastKind() {
    std::lock_guard<std::mutex> g(Factory.Control.Lock);
    return Factory.Control.Created.back().first;
  }
};
}  // namespace

TEST(VideoSource, FrameSizesFallIntoResolutionClasses) {
  struct {
    float W, H;
    TKzVideoResolution Want;
  } cases[] = {
      {640, 480, TKzVideoResolution::kz640_480},     {641, 481, TKzVideoResolution::kz1024_768},
      {1920, 1080, TKzVideoResolution::kz1900_1280}, {100, 100, TKzVideoResolution::kz160_120},
      {1281, 720, TKzVideoResolution::kz1024_768},   {161, 121, TKzVideoResolution::kz320_240},
      {0, 0, TKzVideoResolution::kz160_120},         {5000, 10, TKzVideoResolution::kz160_120},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetOptimalVideoResolution(c.W, c.H), c.Want) << c.W << " x " << c.H;
}

TEST(VideoSource, FrameRateHasAFloorAndRoundsToAtLeastOne) {
  TKzCamera cam(nullptr);
  cam.SetFramePerSec(0);
  EXPECT_DOUBLE_EQ(cam.FramePerSec(), 0.0001);
  EXPECT_EQ(cam.GetFramePerSecInt(), 1);
  cam.SetFramePerSec(12.5);
  EXPECT_EQ(cam.GetFramePerSecInt(), 13);
  EXPECT_TRUE(cam.IsFramePerSecStored());
  cam.SetFramePerSec(25.000001);  // the default, within rounding
  EXPECT_FALSE(cam.IsFramePerSecStored());
}

TEST(Camera, UnregisteringAnUnknownConsumerIsAnAssertionFailure) {
  TKzCamera cam(nullptr);
  TFakeView view;
  TFakeSender sender;
  EXPECT_THROW(cam.UnRegisterCamView(&view), EKzAssertionFailed);
  EXPECT_THROW(cam.UnRegisterCamSender(&sender), EKzAssertionFailed);
  cam.RegisterCamView(&view);
  EXPECT_TRUE(cam.HasConsumers());
  cam.UnRegisterCamView(&view);
  EXPECT_FALSE(cam.HasConsumers());
  EXPECT_THROW(cam.UnRegisterCamView(&view), EKzAssertionFailed);
}

TEST(Camera, StreamStartTellsViewsBeforeSendersAndEndReportsStatus) {
  struct {
    bool Abort;
    bool Succeed;
    int32_t Status;
  } cases[] = {{true, false, 0}, {false, true, 0}, {false, false, 1}};
  for (const auto& c : cases) {
    TCameraRig rig;
    TCallLog log;
    TFakeSender sender("sender", &log);
    TFakeView view("view", &log);
    rig.Camera.RegisterCamSender(&sender);  // registered first, told last
    rig.Camera.RegisterCamView(&view);
    rig.Camera.SetURL("http://127.0.0.1:8080/video.mjpg");
    rig.Camera.PlayVideoStream();
    ASSERT_TRUE(rig.Camera.IsVideoPlaying());
    ASSERT_TRUE(Pump([&] { return rig.Factory.Control.Running.load() == 1; }));
    if (c.Abort) {
      rig.Camera.Abort();
    } else {
      rig.Factory.Control.Succeed = c.Succeed;
      rig.Factory.Control.Finish = true;
    }
    ASSERT_TRUE(Pump([&] { return !rig.StreamEnds.empty(); }));
    EXPECT_EQ(rig.StreamEnds, std::vector<int32_t>{c.Status});
    EXPECT_FALSE(rig.Camera.IsVideoPlaying());
    EXPECT_FALSE(rig.Camera.IsAborted());
    auto calls = log.Snapshot();
    calls.erase(std::remove(calls.begin(), calls.end(), "view clear"), calls.end());
    const std::string done = "done " + std::to_string(c.Status);
    EXPECT_EQ(calls, (std::vector<std::string>{"view begin", "sender begin", "view " + done, "sender " + done}));
    rig.Camera.UnRegisterCamView(&view);
    rig.Camera.UnRegisterCamSender(&sender);
  }
}

TEST(Camera, MotionJpegBytesFromAFetchThreadReachConsumersAndCounters) {
  TCameraRig rig;
  TKzImageWrapper encoder;
  TKzMBitmap picture(48, 32);
  picture.FillData(0x40);
  TMemoryStream jpeg;
  ASSERT_TRUE(encoder.SaveToStream(jpeg, &picture, 80));
  rig.Factory.Control.Payload.assign(jpeg.Memory(), jpeg.Memory() + jpeg.Size());
  TFakeView view;
  rig.Camera.RegisterCamView(&view);
  int started = 0, images = 0;
  rig.Camera.OnStartVideoStream = [&](TComponent* s) {
    EXPECT_EQ(s, &rig.Camera);
    ++started;
  };
  rig.Camera.OnGetImage = [&](TComponent*, TKzMBitmap& b) {
    EXPECT_EQ(b.Width(), 48);
    ++images;
  };
  rig.Camera.SetURL("http://127.0.0.1/video.mjpg");
  rig.Camera.PlayVideoStream();
  ASSERT_TRUE(Pump([&] { return images >= 3 && view.Frames.load() >= 3; }));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(view.LastWidth.load(), 48);
  EXPECT_EQ(rig.Camera.GetCurrentImage().Height(), 32);
  EXPECT_GT(rig.Camera.GetFrameIndex(), 0u);
  EXPECT_TRUE(Pump([&] { return rig.Camera.GetFPS() > 0; }, 3000));  // decoded frames are counted
  rig.Camera.Abort();
  rig.Camera.WaitForVideoStream();
  rig.Camera.UnRegisterCamView(&view);
}

TEST(Camera, EmptyUrlAsksTheVendorForTheStreamOfTheChosenFormat) {
  struct TVendorCamera : TKzCamera {
    using TKzCamera::TKzCamera;
    std::vector<bool> Asked;
    std::string GetVendorStreamURL(bool H264) override {
      Asked.push_back(H264);
      return H264 ? "rtsp://127.0.0.1/h264" : "http://127.0.0.1/mjpeg";
    }
  };
  TFakeStreamFactory factory;
  TVendorCamera cam(nullptr);
  cam.SetCameraHost("127.0.0.1");
  cam.PlayVideoStream();
  cam.Abort();
  cam.WaitForVideoStream();
  cam.SetVideoFormat(TKzVideoFormat::kzvfH264);
  cam.PlayVideoStream();
  EXPECT_EQ(cam.Asked, (std::vector<bool>{false, true}));
  ASSERT_EQ(factory.Control.CreatedCount(), 2u);
  EXPECT_EQ(factory.Control.Created[0].second.URL, "http://127.0.0.1/mjpeg");
  EXPECT_EQ(factory.Control.Created[1].first, TKzCamStreamKind::kzcskRTSP);
  cam.Abort();
  cam.WaitForVideoStream();
}

TEST(Camera, SecondStartIsIgnoredAndAbortThenStartRestarts) {
  TCameraRig rig;
  rig.Camera.SetURL("http://127.0.0.1/video.mjpg");
  rig.Camera.PlayVideoStream();
  rig.Camera.PlayVideoStream();
  EXPECT_EQ(rig.Factory.Control.CreatedCount(), 1u);
  EXPECT_EQ(rig.VideoStarts, 1);
  rig.Camera.Abort();
  EXPECT_TRUE(rig.Camera.IsAborted());
  rig.Camera.Abort();  // ignored: already aborted
  rig.Camera.PlayVideoStream();
  EXPECT_EQ(rig.Factory.Control.CreatedCount(), 2u);
  EXPECT_EQ(rig.StreamEnds, std::vector<int32_t>{0});  // the old stream ended before the new one began
  EXPECT_TRUE(rig.Camera.IsStreamPlaying());
  rig.Camera.Abort();
  rig.Camera.WaitForVideoStream();
  EXPECT_EQ(rig.StreamEnds, (std::vector<int32_t>{0, 0}));
}

TEST(Camera, HttpDeviceWithAnRtspUrlBecomesRtsp) {
  {
    TCameraRig rig;
    rig.Factory.FFmpeg = true;
    rig.Camera.SetDeviceType(TKzDeviceType::kzdtHTTP);
    rig.Camera.SetURL("Rtsp://127.0.0.1/live");  // the scheme in any case
    rig.Camera.PlayVideoStream();
    EXPECT_EQ(rig.Camera.DeviceType(), TKzDeviceType::kzdtRTSP);
    ASSERT_EQ(rig.Factory.Control.CreatedCount(), 1u);
    EXPECT_EQ(rig.LastKind(), TKzCamStreamKind::kzcskRTSP);
    EXPECT_NE(rig.Camera.ThreadRTSP(), nullptr);
  }
  // Without an engine for RTSP nothing starts and the views are cleared.
  TCameraRig rig;
  TFakeView view;
  rig.Camera.RegisterCamView(&view);
  rig.Camera.SetDeviceType(TKzDeviceType::kzdtRTSP);
  rig.Camera.SetURL("rtsp://127.0.0.1/live");
  rig.Camera.PlayVideoStream();
  EXPECT_EQ(rig.Factory.Control.CreatedCount(), 0u);
  EXPECT_GE(view.Clears.load(), 1);
  EXPECT_EQ(rig.VideoStarts, 0);
  rig.Camera.UnRegisterCamView(&view);
}

TEST(Camera, CredentialsInTheUrlWinAndAreRemovedFromIt) {
  struct {
    const char* URL;
    const char* WantURL;
    const char* WantUser;
    const char* WantPassword;
  } cases[] = {
      {"http://bob:s3cret@127.0.0.1:8080/video.cgi", "http://127.0.0.1:8080/video.cgi", "bob", "s3cret"},
      {"HTTP://bob@127.0.0.1/video.cgi", "HTTP://127.0.0.1/video.cgi", "bob", ""},
      {"http://127.0.0.1/video.cgi", "http://127.0.0.1/video.cgi", "alice", "pw"},
      {"rtsp://u:p:q@127.0.0.1/live", "rtsp://127.0.0.1/live", "u", "p:q"},
  };
  for (const auto& c : cases) {
    TCameraRig rig;
    rig.Camera.SetUserName("alice");
    rig.Camera.SetUserPassword("pw");
    rig.Camera.SetURL(c.URL);
    rig.Camera.PlayVideoStream();
    ASSERT_EQ(rig.Factory.Control.CreatedCount(), 1u) << c.URL;
    const TKzCamStreamParams p = rig.LastParams();
    EXPECT_EQ(p.URL, c.WantURL);
    EXPECT_EQ(p.UserName, c.WantUser);
    EXPECT_EQ(p.Password, c.WantPassword);
    EXPECT_FALSE(rig.Camera.IsControllableCamera());  // a bare URL gives no control
  }
}

TEST(Camera, NothingStartsWithoutUrlOrWhileDesigning) {
  TCameraRig rig;
  rig.Camera.SetCameraHost("127.0.0.1");  // no model known: no stream URL
  rig.Camera.PlayVideoStream();
  EXPECT_EQ(rig.Factory.Control.CreatedCount(), 0u);
  EXPECT_EQ(rig.VideoStarts, 0);

  TComponent form(nullptr);
  form.SetDesigning(true);
  auto* designed = new TKzCamera(&form);
  designed->SetURL("http://127.0.0.1/video.mjpg");
  designed->PlayVideoStream();
  designed->PlayVideoFile("/tmp/none.mjpg");
  EXPECT_EQ(rig.Factory.Control.CreatedCount(), 0u);
  EXPECT_TRUE(designed->GetCurrentImage().IsEmpty());
  EXPECT_EQ(designed->GetSnapShot(), nullptr);
}

TEST(Camera, FileThreadReportsThroughTheFileEvent) {
  TCameraRig rig;
  rig.Camera.PlayVideoFile("/tmp/clip.mjpg");
  ASSERT_EQ(rig.Factory.Control.CreatedCount(), 1u);
  EXPECT_EQ(rig.LastKind(), TKzCamStreamKind::kzcskMJPEGFile);
  EXPECT_EQ(rig.LastParams().FileName, "/tmp/clip.mjpg");
  EXPECT_TRUE(rig.Camera.IsFilePlaying());
  rig.Camera.PlayVideoFile("/tmp/other.mjpg");
  EXPECT_EQ(rig.Factory.Control.CreatedCount(), 1u);
  rig.Factory.Control.Succeed = false;
  rig.Factory.Control.Finish = true;
  rig.Camera.WaitForVideoFile();
  EXPECT_EQ(rig.FileEnds, std::vector<int32_t>{1});
  EXPECT_TRUE(rig.StreamEnds.empty());
}

TEST(Camera, UnavailableDevicesEndAtOnceWithFailure) {
  // A web camera without a selected device cannot start either.
  const std::pair<TKzDeviceType, const char*> cases[] = {{TKzDeviceType::kzdtWebCamera, "no device is selected"},
                                                        {TKzDeviceType::kzdtFile, "not available"}};
  for (const auto& [type, why] : cases) {
    TKzCamera cam(nullptr);
    std::vector<int32_t> ends;
    std::string debug;
    cam.OnEndVideoStream = [&](TComponent*, int32_t s) { ends.push_back(s); };
    cam.OnDebugDataRead = [&](TComponent*, int64_t, const std::string& t) { debug = t; };
    cam.SetDeviceType(type);
    cam.PlayVideoStream();
    ASSERT_TRUE(Pump([&] { return !ends.empty(); })) << static_cast<int>(type);
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    ASSERT_TRUE(Pump([&] { return !debug.empty(); }));
    EXPECT_NE(debug.find(why), std::string::npos) << debug;
    EXPECT_FALSE(cam.IsVideoPlaying());
  }
}

TEST(Camera, VideoImageIndexIsClampedToTheList) {
  TKzCamera cam(nullptr);
  cam.SetVideoImageIndex(3);  // empty list
  EXPECT_EQ(cam.VideoImageIndex(), 0);
  cam.SetVideoImagesURLs({"/a.jpg", "/b.jpg", "/c.jpg"});
  struct {
    int32_t Set, Want;
  } cases[] = {{-5, 0}, {1, 1}, {2, 2}, {3, 2}, {1000, 2}};
  for (const auto& c : cases) {
    cam.SetVideoImageIndex(c.Set);
    EXPECT_EQ(cam.VideoImageIndex(), c.Want) << c.Set;
  }
}

TEST(Camera, HostAndPortComeFromTheUrlWhenNotSet) {
  struct {
    const char* URL;
    const char* Host;
    uint16_t HostPort;
    const char* WantHost;
    uint16_t WantPort;
  } cases[] = {
      {"http://u:p@10.1.2.3:8081/video.cgi", "", 0, "10.1.2.3", 8081},
      {"http://cam.example/video.cgi", "", 0, "cam.example", 80},
      {"rtsp://cam.example/live", "", 0, "cam.example", 554},
      {"http://cam.example:99/x", "other", 7, "other", 7},
      {"", "", 0, "", 0},
  };
  for (const auto& c : cases) {
    TKzCamera cam(nullptr);
    cam.SetURL(c.URL);
    cam.SetCameraHost(c.Host);
    cam.SetCameraPort(c.HostPort);
    EXPECT_EQ(cam.GetExtractCameraHost(), c.WantHost) << c.URL;
    EXPECT_EQ(cam.GetExtractCameraPort(), c.WantPort) << c.URL;
  }
}

// (An OnLogin handler answers instead: httpthread_test's login prompts.)
TEST(Camera, WithoutAHandlerLoginAsksTheForm) {
  TKzCamera cam(nullptr);
  std::string user = "old", password = "oldpw";
  bool proceed = true;
  cam.DoGetLogin(&cam, "Realm", user, password, proceed);
  EXPECT_FALSE(proceed);  // no window: the headless form answers Cancel
  EXPECT_EQ(user, "old");

  struct TOkForm : IKzLoginFormProvider {
    std::string Caption;
    bool ShowLoginForm(TKzLoginFormData& d) override {
      Caption = d.Caption;
      d.UserName = "typed";
      d.Password = "typedpw";
      return true;
    }
  } form;
  IKzLoginFormProvider* previous = KzSetLoginFormProvider(&form);
  cam.DoGetLogin(&cam, "Camera 7", user, password, proceed);
  KzSetLoginFormProvider(previous);
  EXPECT_TRUE(proceed);
  EXPECT_EQ(form.Caption, "Camera 7");
  EXPECT_EQ(user + "/" + password, "typed/typedpw");
}

TEST(Camera, ControlPanelRegistrationFollowsThePropertyAndThePanelsLife) {
  TKzCamera cam(nullptr);
  auto* panel = new TKzCamControl(nullptr);
  TKzCamControl other(nullptr);
  cam.SetCameraControl(panel);
  EXPECT_EQ(panel->Cameras().size(), 1u);
  EXPECT_TRUE(static_cast<bool>(cam.CtrlDoneControlEvent));
  cam.SetCameraControl(&other);
  EXPECT_TRUE(panel->Cameras().empty());
  EXPECT_EQ(other.Cameras().size(), 1u);
  EXPECT_THROW(panel->UnRegisterCamera(&cam), EKzAssertionFailed);
  cam.SetCameraControl(panel);
  delete panel;
  EXPECT_EQ(cam.CameraControl(), nullptr);
  EXPECT_FALSE(static_cast<bool>(cam.CtrlDoneControlEvent));
}

TEST(Camera, FFmpegSettingsReportChangesOncePerUpdateBracket) {
  TKzFFMpegProperty p;
  int changes = 0;
  p.OnChanged = [&] { ++changes; };
  p.SetUseFFMpeg(true);  // same value: no change
  EXPECT_EQ(changes, 0);
  p.SetRecvBufferSize(1);
  EXPECT_EQ(changes, 1);
  p.BeginUpdate();
  p.BeginUpdate();
  p.SetTimeOut(5);
  p.SetRTSPTransport({TKzRTSPTransportItem::kzpeHTTP});
  p.EndUpdate();
  EXPECT_EQ(changes, 1);
  p.EndUpdate();
  EXPECT_EQ(changes, 2);
}
