// Version constraints and param types: the two value tests of resolution
// that other parts of the program use as well (the bindings check reads
// VersionSatisfies).
//
// Version components are compared as numbers of any length without ever
// converting them to machine integers: leading zeros are dropped and the
// remaining digit strings compare by length, then byte by byte. So a
// component of a hundred digits neither overflows nor wraps, and no
// character is refused (the document schema already limits what a ruleset
// version can hold).

#include <algorithm>

#include "quorvane/ruleset/loading.h"
#include "quorvane/values/values.h"

namespace quorvane {

std::vector<std::string> versionNumbers(std::string_view text) {
  // A pre-release suffix plays no part in the order.
  text = text.substr(0, std::min(text.find('-'), text.size()));
  std::vector<std::string> out;
  for (;;) {
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
      out.emplace_back(text);
      return out;
    }
    out.emplace_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
}

int compareNumbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// The order of two component lists: the first differing position decides;
// when all shared positions are equal, the shorter list is the lower.
int compareVersions(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compareNumbers(x[i], y[i]); c != 0) return c;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

}  // namespace

bool VersionSatisfies(std::string_view version, std::string_view constraint) {
  std::vector<std::string> have = versionNumbers(version);
  if (!constraint.empty() && constraint.front() == '^') {
    std::vector<std::string> want = versionNumbers(constraint.substr(1));
    // The caret fixes the first component (a zero one included).
    return compareNumbers(have.front(), want.front()) == 0 && compareVersions(have, want) >= 0;
  }
  return compareVersions(have, versionNumbers(constraint)) == 0;
}

bool typeOK(std::string_view typeName, const Value& v) {
  auto allOf = [&v](bool (*fits)(const Value&)) {
    if (!v.isList()) return false;
    List l = v.asList();
    return std::all_of(l.begin(), l.end(), fits);
  };
  if (typeName == "string") return v.isString();
  if (typeName == "number") return isNum(v);
  if (typeName == "integer") return isNum(v) && dec(v).isWhole();
  if (typeName == "boolean") return v.isBool();
  if (typeName == "stringList") return allOf([](const Value& e) { return e.isString(); });
  if (typeName == "numberList") return allOf([](const Value& e) { return isNum(e); });
  return false;
}

}  // namespace quorvane
