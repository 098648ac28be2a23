/*
 * Splits command words into options and positional words in one pass from left to right. When an
 * option must keep its repeated values, repeated has to run first and parseArgs gets the words it
 * leaves, because parseArgs stores one value per key.
 */
#include "cli/app/args.h"

#include <algorithm>

namespace quor::cli {

using quorvane::Status;

std::string ParsedArgs::get(std::string_view key) const {
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

ParsedArgs parseArgs(const std::vector<std::string>& words, const ValueOptions& valueOptions,
                     const std::vector<std::string>& booleanOptions) {
  ParsedArgs r;
  auto failWith = [&r](std::string text) {
    // Clearing drops what earlier words already stored, so a caller never sees half a parse beside
    // an error.
    r.options.clear();
    r.positional.clear();
    r.error = Status::Plain(std::move(text));
    return std::move(r);
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      r.positional.insert(r.positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (w == "-" || w.empty() || w[0] != '-') {
      r.positional.push_back(w);
      continue;
    }
    size_t eq = w.find('=');
    // Without "=", eq is npos and the name is the whole word; "--name=a=b" gives the name "--name"
    // and the value "a=b".
    std::string_view name = std::string_view(w).substr(0, eq);
    if (auto it = valueOptions.find(name); it != valueOptions.end()) {
      std::string value;
      if (eq != std::string::npos) {
        value = w.substr(eq + 1);
      } else if (i + 1 < words.size()) {
        // Advancing i keeps the value from being parsed again: in "-o --all", "--all" becomes the
        // value of "-o".
        value = words[++i];
      } else {
        return failWith(std::string(name) + " needs a value");
      }
      r.options[it->second] = std::move(value);
      continue;
    }
    if (std::find(booleanOptions.begin(), booleanOptions.end(), w) != booleanOptions.end()) {
      r.options[w] = "true";
      continue;
    }
    return failWith("unknown option " + w);
  }
  return r;
}

std::pair<std::vector<std::string>, std::vector<std::string>> repeated(const std::vector<std::string>& words,
                                                                       const std::vector<std::string>& names) {
  std::vector<std::string> values, rest;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    std::string_view head = std::string_view(w).substr(0, eq);
    if (std::find(names.begin(), names.end(), head) == names.end()) {
      rest.push_back(w);
      continue;
    }
    if (eq != std::string::npos) {
      values.push_back(w.substr(eq + 1));
    } else if (i + 1 < words.size()) {
      values.push_back(words[++i]);
    } else {
      // Unlike parseArgs, a missing last value is no error here; the caller receives an empty text
      // and must judge it.
      values.emplace_back();
    }
  }
  return {std::move(values), std::move(rest)};
}

}  // namespace quor::cli
