#include "quorvane/evaluate/messages.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"
#include "quorvane/ruleset/checks.h"

namespace quorvane {

std::vector<std::string_view> localeChain(std::string_view defaultLocale, std::string_view locale) {
  std::vector<std::string_view> chain;
  localeChain(defaultLocale, locale, chain);
  return chain;
}

void localeChain(std::string_view defaultLocale, std::string_view locale, std::vector<std::string_view>& chain) {
  chain.clear();
  size_t parts = locale.empty() ? 0 : 1;
  for (char c : locale) parts += c == '-';
  chain.reserve(1 + parts);  // at most one allocation
  chain.push_back(defaultLocale);
  if (locale.empty()) return;
  // The prefix of the first n parts joined with "-" is the text up to the
  // n-th "-", so every entry is a view into the request's own locale.
  for (size_t i = 0; i < locale.size(); ++i) {
    if (locale[i] == '-') chain.push_back(locale.substr(0, i));
  }
  chain.push_back(locale);
}

int localeRank(std::string_view defaultLocale, std::string_view locale, std::string_view tag) {
  int rank = expr::sameBytes(tag, defaultLocale) ? 0 : -1;
  // After the default, the chain holds the prefixes of the locale that end
  // before a "-" (the one before the k-th "-" at place k), then the locale:
  // a tag is at most one of them.
  size_t n = tag.size();
  if (locale.empty() || n > locale.size() || !expr::sameBytes(tag, locale.substr(0, n))) return rank;
  if (n < locale.size() && locale[n] != '-') return rank;
  int dashes = 0;
  for (char c : tag) dashes += c == '-';
  return dashes + 1;
}

void MessageTemplate::bindArgs(const std::vector<std::string_view>& names) {
  holeArgs_.assign(holes_.size(), -1);
  if (names.size() <= 8) {
    for (size_t i = 0; i < holes_.size(); ++i) {
      for (size_t k = 0; k < names.size(); ++k) {
        if (names[k] == holes_[i].name) {
          holeArgs_[i] = static_cast<int32_t>(k);
          break;
        }
      }
    }
    return;
  }
  // Many arguments: found through the names sorted once, not a scan of all
  // of them for every placeholder (which cost their product).
  std::vector<std::pair<std::string_view, int32_t>> sorted;
  sorted.reserve(names.size());
  for (size_t k = 0; k < names.size(); ++k) sorted.emplace_back(names[k], static_cast<int32_t>(k));
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < holes_.size(); ++i) {
    std::string_view name = holes_[i].name;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string_view, int32_t>(name, INT32_MIN));
    if (it != sorted.end() && it->first == name) holeArgs_[i] = it->second;
  }
}

MessageTemplate::MessageTemplate(std::string text) : text_(std::move(text)) {
  for (const PlaceholderMatch& m : placeholderMatches(text_)) {
    holes_.push_back({m.begin, m.end, std::string(m.name)});
  }
}

void appendRendered(std::string& out, const Value& v) {
  // A text renders as itself (renderInto's limit counts its bytes alone).
  if (v.isString()) {
    expr::checkSize(v.asString().size());
    out += v.asString();
    return;
  }
  renderInto(out, v);
}

std::string MessageTemplate::fill(const Object& args) const {
  if (holes_.empty()) return text_;
  std::string out;
  out.reserve(text_.size() + 16);
  fillInto(out, [&args](std::string_view name) { return args.find(name); });
  return out;
}

std::string fill(std::string_view tmpl, const Object& args) { return MessageTemplate(std::string(tmpl)).fill(args); }

}  // namespace quorvane
