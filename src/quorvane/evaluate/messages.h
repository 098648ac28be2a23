// Finding messages: the locale chain, message templates with `{name}`
// placeholders parsed once, and filling them from a finding's arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json/value.h"

namespace quorvane {

// The default locale first, then for a non-empty request locale each prefix
// made of its first n "-"-separated parts, n = 1 .. all: ("en", "sr-Latn-RS")
// gives en, sr, sr-Latn, sr-Latn-RS. Tags are compared exactly later on. The
// views point into the two arguments.
std::vector<std::string_view> localeChain(std::string_view defaultLocale,
                                          std::string_view locale);
// The same into chain (emptied first), keeping its buffer.
void localeChain(std::string_view defaultLocale, std::string_view locale,
                 std::vector<std::string_view>& chain);

// A message template with its placeholder matches found once.
class MessageTemplate {
 public:
  MessageTemplate() = default;
  explicit MessageTemplate(std::string text);

  const std::string& text() const { return text_; }
  // Every placeholder whose name is a member of args (present even if null)
  // replaced by render of that member, left to right, without rescanning what
  // was inserted; other placeholders stay as written, braces included.
  std::string fill(const Object& args) const;

 private:
  struct Hole {
    size_t begin, end;  // bytes of the whole match
    std::string name;
  };
  std::string text_;
  std::vector<Hole> holes_;
};

// fill of a template given as text (parsed on the spot).
std::string fill(std::string_view tmpl, const Object& args);

}  // namespace quorvane
