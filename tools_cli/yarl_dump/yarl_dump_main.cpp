// Prints the header and every record of signal-log (".yarl") files.
// Exit status: 0 when every file ended with its end code, 1 when a file could not be read (or
// is a log of a code table it does not have), 2 when a file is damaged (its header cut short
// or missing, the stream cut short, no end code, invalid code, a record not formed as the
// format fixes records, bytes after the end code), 64 on a usage error; of several files, the
// highest. A listing that could not be written (a full disk, say) is a failure to
// write: at least 1, with "error: cannot write the listing" and the reason on stderr.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "log/yarl_dump.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::cerr << "usage: yarl_dump FILE.yarl...\n"
                 "Prints the header and every record of each signal-log file.\n";
    return argc < 2 ? 64 : 0;
  }
  int worst = 0;
  errno = 0;
  for (int i = 1; i < argc && std::cout; ++i) {
    const int result = kyvo::vireon6::yarl::DumpYarlFile(argv[i], std::cout);
    if (result > worst) worst = result;
  }
  std::cout.flush();
  if (!std::cout) {
    const int reason = errno;
    std::cerr << "error: cannot write the listing" << (reason != 0 ? std::string(": ") + std::strerror(reason) : "")
              << '\n';
    return std::max(worst, 1);
  }
  return worst;
}
