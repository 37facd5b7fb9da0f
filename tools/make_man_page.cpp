// Writes the manual page lexiren(1) for the build: make_man_page VERSION DATE > lexiren.1
#include <iostream>

#include "command/command.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_man_page VERSION DATE\n";
    return 2;
  }
  std::cout << lexiren::manPage(argv[1], argv[2]);
  return std::cout ? 0 : 1;
}
