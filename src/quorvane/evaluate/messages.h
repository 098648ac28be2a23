// Finding messages: the locale chain, message templates with `{name}`
// placeholders parsed once, and filling them from a finding's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json/value.h"

namespace quorvane {

// The default locale first, then for a non-empty request locale each prefix
// made of its first n "-"-separated parts, n = 1 .. all: ("en", "sr-Latn-RS")
// gives en, sr, sr-Latn, sr-Latn-RS. Tags are compared exactly later on. The
// views point into the two arguments.
std::vector<std::string_view> localeChain(std::string_view defaultLocale, std::string_view locale);
// The same into chain (emptied first), keeping its buffer.
void localeChain(std::string_view defaultLocale, std::string_view locale, std::vector<std::string_view>& chain);
// The last position of tag in that chain, or -1 when it is not in it (the
// chain is not built).
int localeRank(std::string_view defaultLocale, std::string_view locale, std::string_view tag);

// render of the value appended to out.
void appendRendered(std::string& out, const Value& v);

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
  // Numbers the placeholders by the argument names (distinct), for fillArgs.
  void bindArgs(const std::vector<std::string_view>& names);
  // fillInto with the arguments by number: args[k] is the value of the k-th
  // name given to bindArgs.
  void fillArgs(std::string& out, const Value* args) const {
    size_t at = 0;
    for (size_t i = 0; i < holes_.size(); ++i) {
      int32_t k = holeArgs_[i];
      if (k < 0) continue;  // stays in the text, copied with the next literal run
      const Hole& h = holes_[i];
      out.append(text_.data() + at, h.begin - at);
      appendRendered(out, args[k]);
      at = h.end;
    }
    out.append(text_.data() + at, text_.size() - at);
  }
  // The same appended to out, with each placeholder's value given by
  // find(name) (null: not an argument).
  template <class Find>
  void fillInto(std::string& out, const Find& find) const {
    size_t at = 0;
    for (const Hole& h : holes_) {
      const Value* v = find(std::string_view(h.name));
      if (!v) continue;  // stays in the text, copied with the next literal run
      out.append(text_, at, h.begin - at);
      appendRendered(out, *v);
      at = h.end;
    }
    out.append(text_, at, std::string::npos);
  }

 private:
  struct Hole {
    size_t begin, end;  // bytes of the whole match
    std::string name;
  };
  std::string text_;
  std::vector<Hole> holes_;
  std::vector<int32_t> holeArgs_;  // by hole: the argument number, or -1 (bindArgs)
};

// fill of a template given as text (parsed on the spot).
std::string fill(std::string_view tmpl, const Object& args);

}  // namespace quorvane
