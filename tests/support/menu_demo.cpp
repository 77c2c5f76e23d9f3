// Runs the chooser menu over names given on the command line, or over --count N
// generated names, for the end-to-end tests and the benchmarks; --step-ms N sets the time
// between countdown steps. Prints the choice after the menu has ended.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chooser/chooser.h"
#include "term/term.h"

int main(int argc, char** argv) {
  term::initColours();
  std::vector<std::string> names;
  std::chrono::milliseconds step = chooser::CountdownStep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      long count = std::strtol(argv[++i], nullptr, 10);
      for (long n = 0; n < count; ++n) names.push_back("host-" + std::to_string(n) + ".example.org");
    } else if (std::strcmp(argv[i], "--step-ms") == 0 && i + 1 < argc) {
      step = std::chrono::milliseconds(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
    } else {
      names.emplace_back(argv[i]);
    }
  }
  auto chosen = chooser::Choose("choose db to load, \"l\" or enter will load your choice", std::move(names), step);
  if (!chosen) {
    std::fprintf(stderr, "menu failed: %s\n", chosen.error().message.c_str());
    return 1;
  }
  std::printf("chosen: %s\n", *chosen ? (*chosen)->c_str() : "(none)");
  return 0;
}
