/*
 * Compiles expressions through one options builder, leaving callers only the encoding to choose.
 */
#include "quorvane/pattern/regex.h"

namespace quorvane {

re2::RE2::Options regexOptions(RegexEncoding encoding) {
  re2::RE2::Options o;
  o.set_encoding(encoding == RegexEncoding::Latin1 ? re2::RE2::Options::EncodingLatin1
                                                   : re2::RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  return o;
}

std::unique_ptr<re2::RE2> compileRegex(std::string_view pattern, RegexEncoding encoding) {
  // RE2 keeps its own copy of the text, so the view need only last through this call.
  return std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), regexOptions(encoding));
}

}  // namespace quorvane
