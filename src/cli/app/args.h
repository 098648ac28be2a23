// The option parser every command uses.
//
// Options and positional words may be mixed. A value option takes its value
// after "=" (possibly empty; further "=" belong to the value) or, without
// "=", in the next word, which is consumed whatever it looks like. A boolean
// option is matched by its whole word, so one written with "=" is unknown.
// "--" ends the options; "-" and words not beginning with "-" (the empty word
// too) are positional. The last occurrence of a value option wins; options
// that must keep every occurrence are taken out first with `repeated`.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/status.h"

namespace quor::cli {

// Value options: each accepted form ("-o", "--output") to its canonical key
// ("output"); several forms may share a key.
using ValueOptions = std::map<std::string, std::string, std::less<>>;

struct ParsedArgs {
  // A value option under its key with its value; a boolean option under its
  // own form with "true". Present when given, also with an empty value.
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> positional;
  // "%s needs a value" or "unknown option %s"; on error the other two are
  // empty.
  quorvane::Status error;

  bool has(std::string_view key) const { return options.find(key) != options.end(); }
  // The value, or empty when absent.
  std::string get(std::string_view key) const;
};

ParsedArgs parseArgs(const std::vector<std::string>& words, const ValueOptions& valueOptions,
                     const std::vector<std::string>& booleanOptions);

// Takes every occurrence of the given option names out of the words: a word
// whose text before its first "=" is one of the names gives the text after
// the "=", or, without one, the next word (consumed; the empty text when it
// is the last word). Every word is looked at, also after "--". Returns the
// values in order and the remaining words.
std::pair<std::vector<std::string>, std::vector<std::string>> repeated(const std::vector<std::string>& words,
                                                                       const std::vector<std::string>& names);

}  // namespace quor::cli
