// The code patterns are RE2 expressions in UTF-8 mode ("\b", "\w" and "\s"
// are ASCII classes). A line that is not valid UTF-8 is matched with each
// invalid byte read as U+FFFD, so that "." and negated classes step over
// such a byte instead of failing on it.
#include "analyze/tables.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "quorvane/base/utf8.h"
#include "quorvane/pattern/regex.h"

namespace quor::analyze {

namespace {

// Tells the scan which language an extension stands for, which directories to pass over, and which
// library's rule code a line of source shows. libraryFor makes the line valid UTF-8, then walks
// the rows from libraries() in order, asking each one appliesTo before matches, and stops at the
// first hit. The rows and the schema patterns are function-local statics, so each pattern is
// compiled once, on first use, and shared from then on. The scans in schemas.cc draw their
// patterns from schemaPatterns.
std::shared_ptr<const re2::RE2> compile(std::string_view pattern) { return quorvane::compileRegex(pattern); }

// Several extensions share one key, so ".scala" files are tested against the "java" rows and
// ".tsx" files against the "ts" rows. The array size is written out and must grow with the
// entries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kExtLanguages{{
    {".ts", "ts"},      {".tsx", "ts"},  {".mts", "ts"}, {".cts", "ts"},      {".js", "js"},
    {".jsx", "js"},     {".mjs", "js"},  {".cjs", "js"}, {".py", "py"},       {".java", "java"},
    {".scala", "java"}, {".kt", "kt"},   {".kts", "kt"}, {".go", "go"},       {".cs", "cs"},
    {".rb", "rb"},      {".php", "php"}, {".rs", "rs"},  {".swift", "swift"}, {".dart", "dart"},
}};

// The size must equal the number of names: a larger one would leave empty views at the end, and
// isSkippedDir would then hold for an empty name.
constexpr std::array<std::string_view, 21> kSkippedDirs{
    ".git",   ".hg",     ".svn",  "node_modules", "vendor",     "dist",        "build",
    "target", "out",     ".next", ".venv",        "venv",       "__pycache__", ".quor",
    ".idea",  ".gradle", "bin",   "obj",          ".terraform", "coverage",    ".cache",
};

// The source form of a Library, with the pattern still as text. Its views point at string
// literals, so they stay valid after the rows themselves are gone.
struct Row {
  std::string_view name, kind;
  std::vector<std::string_view> languages;
  std::string_view pattern;
};

// Row order is precedence, because libraryFor returns the first match. The row "hand-written"
// names no language and comes last, so a line holding both z.string( and a thrown ValidationError
// is reported as "zod" in a "ts" file.
std::vector<Library> buildLibraries() {
  // One row a library: name, kind, languages, the pattern of its use.
  // clang-format off
  const std::vector<Row> rows = {
      {"zod", "schema", {"ts", "js"},
       R"re(\bz\.(object|string|number|bigint|boolean|date|enum|nativeEnum|array|union|literal|tuple|record|discriminatedUnion)\()re"},
      {"joi", "schema", {"ts", "js"}, R"re(\bJoi\.(object|string|number|array|date|boolean|alternatives)\()re"},
      {"yup", "schema", {"ts", "js"}, R"re(\byup\.(object|string|number|array|date|mixed)\()re"},
      {"class-validator", "constraint", {"ts"},
       R"re(@(IsNotEmpty|IsEmail|IsOptional|Length|MinLength|MaxLength|Min|Max|Matches|IsIn|IsEnum|IsInt|IsPositive|ValidateIf|IsDateString)\()re"},
      {"ajv", "schema", {"ts", "js"}, R"re(\bnew Ajv\(|ajv\.compile\()re"},
      {"pydantic", "constraint", {"py"},
       R"re(\(BaseModel\)|\bField\(|@(field_validator|validator|model_validator|root_validator)\b|\b(constr|conint|confloat|condecimal)\()re"},
      {"marshmallow", "constraint", {"py"},
       R"re(\bfields\.(Str|String|Int|Integer|Decimal|Email|Date|DateTime|List|Nested)\(.*validate=|@validates(_schema)?\b)re"},
      {"django", "constraint", {"py"},
       R"re(\b(MinValueValidator|MaxValueValidator|RegexValidator|EmailValidator)\(|def clean(_[a-z_]+)?\(self)re"},
      {"bean-validation", "constraint", {"java", "kt"},
       R"re(@(NotNull|NotBlank|NotEmpty|Size|Pattern|Min|Max|DecimalMin|DecimalMax|Email|Positive|PositiveOrZero|Past|Future|AssertTrue|Valid)\b)re"},
      {"spring", "check", {"java", "kt"}, R"re(implements\s+Validator\b|\bErrors\.rejectValue\(|errors\.rejectValue\()re"},
      {"go-validator", "constraint", {"go"}, R"re(`[^`]*validate:"[^"]+"[^`]*`)re"},
      {"ozzo-validation", "constraint", {"go"},
       R"re(\bvalidation\.(ValidateStruct|Field|Required|Length|Min|Max|Match|In)\b)re"},
      {"fluentvalidation", "constraint", {"cs"}, R"re(\bRuleFor\(|AbstractValidator<)re"},
      {"data-annotations", "constraint", {"cs"},
       R"re(\[(Required|StringLength|Range|RegularExpression|MaxLength|MinLength|EmailAddress)\b)re"},
      {"rails", "constraint", {"rb"}, R"re(^\s*validates?(_[a-z_]+)?\s+:|^\s*validate\s+:)re"},
      {"laravel", "constraint", {"php"},
       R"re('(required|nullable|max|min|email|in|regex|numeric|integer|date)(:[^']*)?(\|[^']*)?'\s*[,\]]|Validator::make\()re"},
      {"validator-rs", "constraint", {"rs"}, R"re(#\[validate\()re"},
      {"rule-engine", "rule-definition", {},
       R"re(\b(json-logic|jsonLogic|json_logic|Drools|KieSession|DecisionTable|\.dmn\b|GoRules|zen-engine|easy-rules|RuleBook)\b)re"},
      {"hand-written", "check", {},
       R"re((?i)\b(throw\s+new\s+\w*(Validation|Business|Domain|Invalid|Argument|IllegalArgument|IllegalState|Rule)\w*(Exception|Error)\b|raise\s+(ValidationError|ValueError|PermissionDenied|\w*(Validation|Business|Rule|Domain)\w*Error)\b|errors\.New\("[^"]*(must|cannot|can't|not allowed|exceeds|invalid|required)[^"]*"\)|fmt\.Errorf\("[^"]*(must|cannot|not allowed|exceeds|required)[^"]*"|return\s+(BadRequest|UnprocessableEntity|Forbid)\w*\())re"},
  };
  // clang-format on
  std::vector<Library> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back({r.name, r.kind, r.languages, compile(r.pattern)});
  return out;
}

}  // namespace

// The comparison is exact and includes the dot: "ts" and ".TS" both give the empty view. An empty
// language still reaches the rows that list no languages.
std::string_view languageOf(std::string_view extension) {
  for (const auto& [ext, lang] : kExtLanguages)
    if (ext == extension) return lang;
  return {};
}

// Compares the whole name, so "build" is skipped but "build2" is not.
bool isSkippedDir(std::string_view name) {
  return std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end();
}

bool Library::appliesTo(std::string_view language) const {
  return languages.empty() || std::find(languages.begin(), languages.end(), language) != languages.end();
}

// PartialMatch lets a pattern hit anywhere, yet the "^" in the "rails" row still ties it to the
// start of the line; the leading white space is taken by its "\s*".
bool Library::matches(std::string_view line) const {
  // A pattern that did not compile (none should) matches nothing.
  return pattern->ok() && re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *pattern);
}

const std::vector<Library>& libraries() {
  // The language guarantees that this initialisation runs once even when threads race to it.
  // libraryFor hands out pointers into this vector, so it must never be changed after that.
  static const std::vector<Library> table = buildLibraries();
  return table;
}

// For language "java" the line "@Min(1)" passes over "class-validator", which lists only "ts", and
// lands on "bean-validation". The result points into the static table, so the caller must not free
// it.
const Library* libraryFor(std::string_view line, std::string_view language) {
  // Declared outside the branch because line may become a view of it and is read until the loop
  // ends.
  std::string sanitized;
  if (!quorvane::utf8::valid(line)) {
    sanitized = quorvane::utf8::sanitize(line);
    line = sanitized;
  }
  for (const Library& lib : libraries())
    if (lib.appliesTo(language) && lib.matches(line)) return &lib;
  return nullptr;
}

// The initialisers follow the field order of SchemaPatterns. All six fields have the same type, so
// two swapped lines would still compile and silently exchange their meaning. openapiSchemas reads
// group 1 of yamlName and cuts its block where yamlBlockEnd starts: "\n  parameters:" ends a
// block, while "\n    Pet:" does not, having four spaces before its letter.
const SchemaPatterns& schemaPatterns() {
  // The version key starts a line, or follows the opening brace of a JSON
  // document written on one line ({"openapi":"3.1.0",...}).
  static const SchemaPatterns patterns{
      compile(R"re((?m)^\s*\{?\s*"?openapi"?\s*:\s*"?3\.)re"),
      compile(R"re((?m)^\s*\{?\s*"?swagger"?\s*:\s*"?2\.)re"),
      compile(R"re("\$schema"\s*:\s*"https?://json-schema\.org/)re"),
      compile(R"re((?m)^ {4}([A-Za-z_][A-Za-z0-9_.-]*):\s*$)re"),
      compile(R"re("(?:\$defs|definitions)"\s*:\s*\{)re"),
      compile(R"re(\n {0,2}[A-Za-z])re"),
  };
  return patterns;
}

}  // namespace quor::analyze
