// The yardstick of bench/read-write.sh: simdjson (the Debian package
// libsimdjson-dev) reads the JSON text on standard input into its document
// tree and writes a count of the members of its root (as `quor engine`
// answers a short question about a line it read), or with --write the whole
// tree back compactly (as `quor engine` writes a line's data back), to
// standard output. Standard input must be a file.
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool write = argc > 1 && std::strcmp(argv[1], "--write") == 0;
  simdjson::padded_string text;
  if (simdjson::padded_string::load("/dev/stdin").get(text)) {
    std::fprintf(stderr, "simdjson_roundtrip: cannot read standard input\n");
    return 1;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto error = parser.parse(text).get(doc)) {
    std::fprintf(stderr, "simdjson_roundtrip: %s\n", simdjson::error_message(error));
    return 1;
  }
  if (write) {
    const std::string out = simdjson::minify(doc);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  } else {
    simdjson::dom::object root;
    if (doc.get(root)) return 1;
    std::printf("%zu\n", root.size());
  }
  return 0;
}
