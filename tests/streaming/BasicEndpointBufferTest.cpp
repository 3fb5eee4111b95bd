/*
 * Checks the bounded outbound queue in BasicEndpointBuffer. Packets and delimiter breaks go in
 * through AddOutbound and InsertDelimiter, mostly through the BufferScript operations. They come
 * back out through GetNextOutbound or PeekNextOutbound, whose false result marks a break. Capacity
 * caps the item count, and an overflow drops the oldest packet while keeping breaks where the
 * tables expect them. A LogCapture in each test lets the trace lines about overflow, size and
 * delimiter placement be checked word for word.
 */
#include "streaming/BasicEndpointBuffer.h"

#include <gtest/gtest.h>

#include "BufferScript.h"
#include "LogCapture.h"

using namespace Orx::Streaming;

namespace {

// One table row: a script run against a fresh buffer of this capacity, and the drained results
// expected, in BufferScript notation.
struct Case {
  const char* name;
  uint64_t capacity;
  const char* script;
  const char* drained;
};

}  // namespace

TEST(BasicEndpointBufferTest, QueueAndBreaks) {
  LogCapture log;
  const Case cases[] = {
      {"empty queue", 12, "", "- -"},
      {"plain packets", 12, "a1 a2", "1 2 -"},
      {"delimiter on an empty queue waits for the next packet", 12, "d a1", "| 1 -"},
      {"delimiter after queued packets", 12, "a1 a2 d", "1 2! -"},
      {"delimiter between transmissions", 12, "a1 d a2", "1! 2 -"},
      {"two delimiters on an empty queue", 12, "d d a1", "| 1! -"},
      {"delimiter twice after a packet", 12, "a1 d d a2", "1! | 2 -"},
      {"overflow drops the oldest", 3, "a1 a2 a3 a4", "2 3 4 -"},
      {"overflow keeps the break of the dropped packet", 3, "a1 d a2 a3 a4", "| 2 3 4 -"},
      // The put-back packet keeps its own break.
      {"overflow keeps the break after the put-back packet", 3, "a1 a2 d a3 a4", "2! 3 4 -"},
      // A break at the front holds no packet; the overflow still drops one,
      // so the queue never grows past its capacity.
      {"overflow with a break at the front", 3, "d a1 a2 a3 a4", "| 2 3 4 -"},
      {"overflow right after a delimiter marker", 2, "a1 d a2 a3", "| 2 3 -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicEndpointBuffer buffer(c.capacity);
    RunBufferScript(buffer, c.script);
    // The capacity bound is checked in every case, including those with a break marker at the
    // front that holds no packet.
    EXPECT_LE(buffer.GetItemCount(), c.capacity);
    int count = 1;
    // One result is drained per blank-separated token. The count starts at 1 and adds one per
    // blank, so "1 2 -" has two blanks and three results are taken. The last result "-" proves the
    // queue ended empty.
    for (const char* p = c.drained; *p; ++p) count += (*p == ' ');
    EXPECT_EQ(Drain(buffer, count), c.drained);
  }
}

TEST(BasicEndpointBufferTest, ThirteenthPacketDropsTheOldest) {
  LogCapture log;
  BasicEndpointBuffer buffer(12);
  // Twelve packets fill capacity 12 exactly, so no overflow trace may appear yet.
  for (int i = 1; i <= 12; ++i) buffer.AddOutbound(NumberedPacket(i));
  EXPECT_EQ(log.Count(LogLevel_Trace, "Dropping audio due to buffer overflow"), 0);
  buffer.AddOutbound(NumberedPacket(13));
  EXPECT_EQ(buffer.GetItemCount(), 12u);
  EXPECT_EQ(buffer.Size(), 12u);
  // The thirteenth packet pushed out packet 1, so packet 2 is now the oldest.
  EXPECT_EQ(DescribeNext(buffer), "2");
  EXPECT_EQ(log.Count(LogLevel_Trace, "BasicEndpointBuffer::AddOutbound - Dropping audio due to buffer overflow"), 1);
  EXPECT_TRUE(log.Contains(LogLevel_Trace, "BasicEndpointBuffer::AddOutbound - outbound size: 12"));
}

TEST(BasicEndpointBufferTest, OverflowWhileNobodyTakesStaysBounded) {
  // A side that stopped sending keeps receiving translated audio; the queue
  // must stay at its capacity even with a break at its front.
  LogCapture log;
  BasicEndpointBuffer buffer(4);
  buffer.InsertDelimiter();
  // Fifty packets into capacity 4 after a leading break. Only packets 47 to 50 survive, and the
  // break stays in front of them. Six results cover the break, four packets and the final empty
  // read.
  for (int i = 1; i <= 50; ++i) buffer.AddOutbound(NumberedPacket(i));
  EXPECT_EQ(buffer.GetItemCount(), 4u);
  EXPECT_EQ(Drain(buffer, 6), "| 47 48 49 50 -");
}

TEST(BasicEndpointBufferTest, PeekSizeAndDelimiter) {
  LogCapture log;
  BasicEndpointBuffer buffer(12);
  SharedBuffer out;
  EXPECT_TRUE(buffer.PeekNextOutbound(out));
  // An empty buffer peeks as true with a null packet, the same pair that DescribeNext writes as
  // "-".
  EXPECT_FALSE(out);
  EXPECT_FALSE(buffer.HasDelimiter());
  EXPECT_EQ(buffer.Size(), 0u);

  buffer.InsertDelimiter();
  EXPECT_TRUE(buffer.HasDelimiter());
  // A lone delimiter makes the peek return false with no packet. Size counts 0 because the marker
  // holds no data, as the skip trace shows.
  EXPECT_FALSE(buffer.PeekNextOutbound(out));
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_TRUE(log.Contains(LogLevel_Trace, "BasicEndpointBuffer::Size - item.data is null. Skipping item...  ret: 0"));

  RunBufferScript(buffer, "a1");
  EXPECT_EQ(buffer.Size(), 1u);
  // The delimiter was placed on an empty queue, so it waits in front of the next packet. The first
  // read therefore yields the bare break "|", and only then packet 1.
  EXPECT_EQ(DescribeNext(buffer), "|");
  EXPECT_FALSE(buffer.HasDelimiter());
  EXPECT_TRUE(buffer.PeekNextOutbound(out));
  ASSERT_TRUE(out);
  EXPECT_EQ(GetBufferData(out)[0], 1);
  EXPECT_EQ(buffer.GetItemCount(), 1u);

  buffer.InsertDelimiter();
  // A delimiter placed after a queued packet makes the peek return false while still handing out
  // that packet, the "1!" form of the tables. The two log lines tell the two placements apart.
  EXPECT_FALSE(buffer.PeekNextOutbound(out));
  EXPECT_TRUE(out);
  EXPECT_TRUE(log.Contains(LogLevel_Trace,
                           "BasicEndpointBuffer::InsertDelimiter - outbound size: 1  Appended delimiter after existing data"));
  EXPECT_TRUE(log.Contains(LogLevel_Trace,
                           "BasicEndpointBuffer::InsertDelimiter - outbound size: 0  Inserted delimiter before next data"));
}
