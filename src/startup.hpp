#pragma once

// The process entry: picks the mode from the command line and runs it.
namespace startup {

int run(int argc, char** argv);

}  // namespace startup
