#include <iostream>

#include "cli/commands.hpp"

int main(int argc, char** argv) {
  aw::appOptions opts;
  auto root = aw::newRootCommand(opts);
  aw::CommandIO io{std::cout, std::cerr};
  int status = aw::executeTree(*root, argc, argv, io);
  std::cout.flush();
  return status;
}
