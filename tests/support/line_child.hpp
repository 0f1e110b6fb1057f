#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A program of this build talked to line by line: its standard input and
// output are pipes, its standard error goes to a file in the sandbox.
namespace test_support {

class LineChild {
 public:
  // `env` adds or replaces "NAME=value" entries of this process's environment.
  LineChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~LineChild();  // kills the child when it still runs
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void send(const std::string& line);  // adds the line feed
  void close_input();
  // The next line of output without its line feed; nothing at end of output
  // or when none came in time.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Exit status (128 + signal when killed); -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string err_path_;
  std::optional<int> status_;
};

}  // namespace test_support
