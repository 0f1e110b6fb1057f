// The output guard on a real pipe: what it forwards, and where it stops.
#include <utility>

#include "structured/acp_guard.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using structured::acp::kFrameLimit;

namespace {

// Everything the guard forwards of `input`, written into a real pipe by a
// second thread (so that inputs larger than the pipe pass too).
std::string guarded(const std::string& input) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  asio::io_context io;
  auto stream = structured::acp::validated_acp_stdout(asio::posix::stream_descriptor(io, p[0]), "test");
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(p[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  std::string out;
  asio::async_read(stream, asio::dynamic_buffer(out), [](boost::system::error_code, std::size_t) {});
  io.run();
  writer.join();
  return out;
}

const std::string kRequest = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
const std::string kNote = R"({"jsonrpc":"2.0","method":"session/update","params":{}})";

// A valid notification of exactly `size` bytes.
std::string message_of_size(std::size_t size) {
  const std::string head = R"({"jsonrpc":"2.0","method":"m","params":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

TEST(AcpGuard, ForwardsValidLinesAndStopsAtTheFirstBadOne) {
  struct Case {
    const char* name;
    std::string input;
    std::string forwarded;
  };
  const std::string batch = "[" + kRequest + "," + kNote + "]";
  const Case cases[] = {
      {"one request", kRequest + "\n", kRequest + "\n"},
      {"batch of two, one line", batch + "\n", batch + "\n"},
      {"empty array stops", kNote + "\n[]\n" + kNote + "\n", kNote + "\n"},
      {"notification with result", R"({"jsonrpc":"2.0","method":"m","result":1})" "\n", ""},
      {"response with result and error", R"({"jsonrpc":"2.0","id":1,"result":1,"error":{}})" "\n", ""},
      {"response with null id", R"({"jsonrpc":"2.0","id":null,"result":1})" "\n",
       R"({"jsonrpc":"2.0","id":null,"result":1})" "\n"},
      {"response without id", R"({"jsonrpc":"2.0","result":1})" "\n", ""},
      {"jsonrpc as the number 2", R"({"jsonrpc":2,"method":"m"})" "\n", ""},
      {"blank line stops", kNote + "\n\n" + kNote + "\n", kNote + "\n"},
      {"carriage return kept", kNote + "\r\n", kNote + "\r\n"},
      {"unterminated last line", kNote + "\n" + kNote, kNote + "\n"},
      {"text that is not JSON", "Starting agent...\n" + kNote + "\n", ""},
      {"batch with one bad member", "[" + kNote + ",1]\n", ""},
      {"nested past the depth bound", R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(200, '[') +
                                          std::string(200, ']') + "}\n",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(guarded(c.input), c.forwarded) << c.name;
}

TEST(AcpGuard, FrameLimitIsEightMebibytesExcludingTheLineFeed) {
  const std::string exact = message_of_size(kFrameLimit);
  ASSERT_EQ(exact.size(), 8'388'608u);
  EXPECT_EQ(guarded(exact + "\n" + kNote + "\n"), exact + "\n" + kNote + "\n");
  const std::string over = message_of_size(kFrameLimit + 1);
  EXPECT_EQ(guarded(kNote + "\n" + over + "\n" + kNote + "\n"), kNote + "\n");
}

TEST(AcpGuard, MessageRules) {
  struct Case {
    const char* json;
    bool valid;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"m"})", true},
      {R"({"jsonrpc":"2.0","id":"a","method":"m","params":[]})", true},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})", true},
      {R"({"jsonrpc":"2.0","method":7,"id":1,"result":null})", true},  // a non-string method: a response
      {R"({"jsonrpc":"2.0","method":"m","error":{}})", false},
      {R"({"jsonrpc":"1.0","method":"m"})", false},
      {R"({"method":"m"})", false},
      {R"([{"jsonrpc":"2.0","method":"m"}])", true},
      {R"([])", false},
      {R"("text")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(structured::acp::json_rpc_frame_is_valid(Json::parse(c.json)), c.valid) << c.json;
}
