// The program entry. The command-line front end is not built yet: for now the
// binary reads a JSON document and prints it back, indented, in its member
// order.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "quorvane/json/json.h"

int main(int argc, char** argv) {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto v = quorvane::ParseJSON(in);
  if (!v.ok()) {
    std::fprintf(stderr, "quor: %s\n", v.status().text().c_str());
    return 1;
  }
  auto out = quorvane::MarshalIndent(*v, "  ");
  if (!out.ok()) {
    std::fprintf(stderr, "quor: %s\n", out.status().text().c_str());
    return 1;
  }
  std::printf("%s\n", out->c_str());
  return 0;
}
