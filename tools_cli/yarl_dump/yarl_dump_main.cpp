// Prints the header and every record of signal-log (".yarl") files.
// Exit status: 0 when every file ended with its end code, 1 when a file could not be read (or
// is a log of a code table it does not have), 2 when a file is damaged (its header cut short
// or missing, the stream cut short, no end code, invalid code, a record not formed as the
// format fixes records, bytes after the end code), 64 on a usage error; of several files, the
// highest.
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
  for (int i = 1; i < argc; ++i) {
    const int result = kyvo::vireon6::yarl::DumpYarlFile(argv[i], std::cout);
    if (result > worst) worst = result;
  }
  std::cout.flush();
  return worst;
}
