#include <iostream>

#include "cli/commands.hpp"

int main(int argc, char** argv) {
  aw::AppOptions opts;
  auto root = aw::newRootCommand(opts);
  aw::CommandIo io{std::cout, std::cerr};
  int status = aw::executeTree(*root, argc, argv, io);
  std::cout.flush();
  return status;
}
