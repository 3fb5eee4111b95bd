// The stand-in node: files out as datagrams, datagrams printed as hex.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/zylpeer/ZylPeer.h"

namespace {

using udp = boost::asio::ip::udp;
namespace fs = std::filesystem;

TEST(ZylPeerTest, SendsEachFileAsOneDatagram) {
  boost::asio::io_context io;
  udp::socket peer(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  // The peer's port is part of the folder name, so each run gets its own folder.
  const fs::path folder = fs::temp_directory_path() / ("zylpeer-" + std::to_string(peer.local_endpoint().port()));
  fs::create_directories(folder);
  // The second file is empty and must still go out as a zero-length datagram.
  const std::vector<std::vector<char>> contents = {{0x30, 0x03, 0x02, 0x01, 0x05}, {}, {'\xff'}};
  std::vector<std::string> files;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    files.push_back((folder / ("d" + std::to_string(i))).string());
    std::ofstream(files.back(), std::ios::binary).write(contents[i].data(), contents[i].size());
  }
  std::string error;
  ASSERT_TRUE(Orx::Tools::SendFiles("127.0.0.1", peer.local_endpoint().port(), files, error)) << error;
  // The datagrams are checked in file order, one receive per file.
  for (const auto& want : contents) {
    std::vector<char> got(100);
    got.resize(peer.receive(boost::asio::buffer(got)));
    EXPECT_EQ(got, want);
  }
  // A file that cannot be read makes SendFiles return false.
  EXPECT_FALSE(Orx::Tools::SendFiles("127.0.0.1", peer.local_endpoint().port(), {(folder / "missing").string()}, error));
  fs::remove_all(folder);
}

TEST(ZylPeerTest, DescribesADatagram) {
  const uint8_t bytes[] = {0x30, 0x03, 0xab, 0x00};
  // The bytes print as lowercase hex with no separators, after the address, the port and one
  // space.
  EXPECT_EQ(Orx::Tools::DescribeDatagram("127.0.0.1", 65001, bytes, sizeof bytes), "127.0.0.1:65001 3003ab00");
  // With zero bytes only the address, port and trailing space remain.
  EXPECT_EQ(Orx::Tools::DescribeDatagram("10.0.0.1", 5, bytes, 0), "10.0.0.1:5 ");
}

}  // namespace
