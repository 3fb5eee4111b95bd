#include "messages/wrappers/ViewAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "messages/MessageCodec.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "messages/interfaces/Ack.h"
#include "messages/interfaces/Service.h"
#include "tests/messages/MessageTestSupport.h"

namespace {

using namespace orx_test;
namespace C = Orx::Message::Messages::Concrete;
namespace I = Orx::Message::Messages::Interfaces;
namespace detail = Orx::Message::Messages::Wrappers::detail;

TEST(ViewAllocatorTest, ABlockGivenBackServesTheNextViewOfItsSizeOnTheSameThread) {
  void* first = detail::TakeViewBlock(100);
  detail::GiveViewBlock(first, 100);
  void* again = detail::TakeViewBlock(120);  // the same size class
  EXPECT_EQ(again, first);
  detail::GiveViewBlock(again, 120);

  // Larger than any view: straight from and back to the heap.
  void* large = detail::TakeViewBlock(4096);
  detail::GiveViewBlock(large, 4096);
}

TEST(ViewAllocatorTest, ReusedBlocksHoldFreshViews) {
  auto ack = std::make_shared<C::Ack::AckMessage>();
  ack->Source = Sequence(1, 16);
  ack->Success = true;
  ack->FailureReason = FailureReasons(3);
  auto reg = std::make_shared<C::Service::Register>();
  reg->Source = Sequence(2, 16);
  reg->ServiceName = "streaming_server";
  reg->Categories = {3, 4};
  const SharedBuffer ackBytes = MessageCodec::Encode(*ack);
  const SharedBuffer regBytes = MessageCodec::Encode(*reg);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto view = std::dynamic_pointer_cast<I::Ack::IAckMessage>(MessageCodec::Decode(ackBytes));
      ASSERT_TRUE(view);
      EXPECT_TRUE(view->IsSuccess());
      EXPECT_EQ(view->GetFailureReason(), 3u);
      EXPECT_TRUE(view->Attributes.empty());
      view->Attributes["ReceivedMs"] = 1;  // must not show in the next view of this block
    }
    auto view = std::dynamic_pointer_cast<I::Service::IRegister>(MessageCodec::Decode(regBytes));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetServiceName(), "streaming_server");
    EXPECT_EQ(view->GetCategories(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(view->GetSource(), Sequence(2, 16));
    EXPECT_TRUE(view->Attributes.empty());
  }
}

// A receive thread decodes and a service thread drops the views; both threads
// end. The sanitizer build reports a block freed twice or never.
TEST(ViewAllocatorTest, ViewsDroppedOnAnotherThreadAreFreedOnceWhenThreadsEnd) {
  auto ack = std::make_shared<C::Ack::AckMessage>();
  ack->Source = Sequence(1, 16);
  const SharedBuffer bytes = MessageCodec::Encode(*ack);

  std::vector<std::shared_ptr<IOrxMessage>> views;
  std::thread receiver([&] {
    for (int i = 0; i < 100; ++i) views.push_back(MessageCodec::Decode(bytes));
  });
  receiver.join();
  ASSERT_EQ(views.size(), 100u);

  std::thread service([&] {
    for (auto& view : views) {
      EXPECT_EQ(view->GetSource(), Sequence(1, 16));
      view.reset();
    }
    // The blocks this thread kept serve its own next views.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(MessageCodec::Decode(bytes));
  });
  service.join();
}

}  // namespace
