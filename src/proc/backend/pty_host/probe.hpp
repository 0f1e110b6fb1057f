#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// A small driver that speaks the host's frame protocol line by line, for
// tests and for poking a host by hand.
namespace backend::pty_host::probe {

// args: the socket path, or "--descriptor" and a descriptor file (which also
// gives the token). The token otherwise comes from WENDRIX_PTY_HOST_TOKEN.
// Reads commands from `in`, one per line, and prints every frame received:
//   hello [app_pid] [protocol] | list | spawn <pane> <agent> <program> [args...]
//   attach <pane> | input <pane> <text with \n \r \t \xHH escapes> | resize <pane> <cols> <rows>
//   ack <pane> <offset> | arm <pane> | disarm <pane> | kill <pane> | detach <pane>
//   ping | quit | raw <kind> <payload bytes> | oversize <bytes> | wait <ms> | expect <text> [ms]
// Returns 0, or 1 when the connection failed or an expectation was not met.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out);

// A frame as one printable line ("Data pane1 hello\r\n" with escapes).
std::string describe_frame(unsigned kind_byte, const std::string& payload);

}  // namespace backend::pty_host::probe
