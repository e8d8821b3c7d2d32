// The message pump: order, dropped targets, re-entrant posts, unload, and
// the notification helpers and handle built on it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/fmxMKzHandle.h"
#include "foundation/fmxMKzMessages.h"
#include "foundation/fmxMKzType.h"
#include "platform/fmxMKzPlatformClock.h"
#include "platform/fmxMKzPlatformMainThread.h"

using namespace kz;

TEST(MessagePump, BurstFromSeveralThreadsArrivesInQueueOrder) {
  TMessagingSystem pump;
  int target = 0;
  std::vector<WPARAM> seen;
  pump.RegisterMessageHandler2(&target, WM_USER, [&](TMessage& m) {
    EXPECT_TRUE(IsMainThread());
    seen.push_back(m.WParam);
  });
  constexpr int kThreads = 4, kEach = 2000;
  std::mutex entry;  // makes the queue-entry order observable
  WPARAM next = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> g(entry);
        pump.PostMessage2(&target, WM_USER, next++, 0);
      }
    });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == kThreads * kEach; }, 10000));
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
}

TEST(MessagePump, UnknownAndUnregisteredTargetsAreDroppedQuietly) {
  TMessagingSystem pump;
  int live = 0, gone = 0, never = 0;
  int liveCount = 0, goneCount = 0;
  pump.RegisterMessageHandler2(&live, WM_USER, [&](TMessage&) { ++liveCount; });
  pump.RegisterMessageHandler2(&gone, WM_USER, [&](TMessage&) { ++goneCount; });
  pump.PostMessage2(&gone, WM_USER, 0, 0);
  pump.PostMessage2(&never, WM_USER, 0, 0);
  pump.PostMessage2(&live, WM_USER + 1, 0, 0);  // number without a handler
  pump.UnRegister2(&gone);                      // unregistered before dispatch
  int reborn = 0;  // a new target at the gone one's address gets none of its messages
  pump.RegisterMessageHandler2(&gone, WM_USER, [&](TMessage&) { ++reborn; });
  pump.PostMessage2(&live, WM_USER, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return liveCount == 1; }, 5000));
  EXPECT_EQ(goneCount, 0);
  EXPECT_EQ(reborn, 0);
}

TEST(MessagePump, HandlerThatPostsCausesOneMorePassNotRecursion) {
  TMessagingSystem pump;
  int target = 0;
  int depth = 0, maxDepth = 0, second = 0;
  pump.RegisterMessageHandler2(&target, WM_USER, [&](TMessage&) {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    pump.PostMessage2(&target, WM_USER + 1, 0, 0);
    pump.UnRegister2(&target + 1);  // (un)registering inside a handler is fine too
    --depth;
  });
  pump.RegisterMessageHandler2(&target, WM_USER + 1, [&](TMessage&) {
    EXPECT_EQ(depth, 0);
    ++second;
  });
  pump.PostMessage2(&target, WM_USER, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return second == 1; }, 5000));
  EXPECT_EQ(maxDepth, 1);
}

TEST(MessagePump, FirstRegistrationOfANumberWins) {
  TMessagingSystem pump;
  int target = 0;
  std::vector<int> calls;
  pump.RegisterMessageHandler2(&target, WM_USER, [&](TMessage&) { calls.push_back(1); });
  pump.RegisterMessageHandler2(&target, WM_USER, [&](TMessage&) { calls.push_back(2); });
  pump.PostMessage2(&target, WM_USER, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !calls.empty(); }, 5000));
  EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(MessagePump, UnloadWithQueuedMessagesFreesThemWithoutDispatch) {
  auto pump = std::make_unique<TMessagingSystem>();
  int target = 0, handled = 0;
  pump->RegisterMessageHandler2(&target, WM_USER, [&](TMessage&) { ++handled; });
  std::weak_ptr<void> payload;
  {
    auto text = std::make_shared<std::string>("queued");
    payload = text;
    for (int i = 0; i < 100; ++i) pump->PostMessage2(&target, WM_USER, i, 0, text);
  }
  pump.reset();  // nothing pumped the main thread meanwhile
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(payload.expired());
  CheckSynchronize();
  EXPECT_EQ(handled, 0);
}

TEST(Notifications, DebugTextAndConnectionErrorReachTheComponent) {
  int component = 0;
  std::vector<std::pair<WPARAM, std::string>> debug;
  std::vector<WPARAM> errors;
  KzMessages().RegisterMessageHandler2(&component, KZ_MSG_DEBUG,
                                       [&](TMessage& m) { debug.emplace_back(m.WParam, KzMessageText(m)); });
  KzMessages().RegisterMessageHandler2(&component, KZ_MSG_CONNECTION_ERROR,
                                       [&](TMessage& m) { errors.push_back(m.WParam); });
  KzPostMessageDebug(&component, 0x1'0000'0007LL, "camera 1: GET http://admin:p%40ss@cam/v.cgi?pwd=s3cret");
  TGUID g = StringToGUIDA("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  KzDebug(&component, 2, g);
  KzDebug(nullptr, 3, g);  // no sender: nothing posted
  KzErrorConnectedEvent(nullptr, 5);
  KzErrorConnectedEvent(&component, 10061);
  ASSERT_TRUE(PumpUntil([&] { return debug.size() == 2 && errors.size() == 1; }, 5000));
  EXPECT_EQ(debug[0], std::make_pair(WPARAM{7}, std::string("camera 1: GET http://cam/v.cgi?pwd=***")));  // redacted
  EXPECT_EQ(debug[1], std::make_pair(WPARAM{2}, std::string("{01234567-89AB-CDEF-0123-456789ABCDEF}")));
  EXPECT_EQ(errors[0], 10061u);
  KzMessages().UnRegister2(&component);
}

TEST(Handle, TimerDeliversMessage275AndRegisteredMessagesArrive) {
  TKzVirtualClockScope clock;
  std::vector<TMessage> got;
  TKzHandle handle([&](TMessage& m) { got.push_back(m); });
  handle.RegMsg(WM_USER + 5);
  handle.SetMsgTimer(42);
  handle.SetTimerInterval(100);
  handle.SetTimerEnabled(true);
  clock.Clock.Advance(100);
  Application().ProcessMessages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Msg, WM_TIMER);
  EXPECT_EQ(got[0].WParam, 42u);
  handle.Post(WM_USER + 5, 9, 0);
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }, 5000));
  EXPECT_EQ(got[1].WParam, 9u);
  handle.DestroyHandle();
  clock.Clock.Advance(1000);
  Application().ProcessMessages();
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(KzMessages().IsRegistered(handle.Identity()));
}
