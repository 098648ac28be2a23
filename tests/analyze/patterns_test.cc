/*
 * Checks the table that names a validation library for a line of source in a given language, and
 * the lookups for file extensions and skipped directories. The first test runs sample lines
 * through libraryFor and gathers the expected names, then holds that set against libraries(), so a
 * library without a sample fails. The second test asks languageOf and isSkippedDir directly,
 * including spellings that must not match.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "analyze/tables.h"

namespace quor::analyze {
namespace {

struct LineCase {
  const char* language;
  std::string line;
  const char* want;  // library name, "" for no hit
};

// libraryFor gives null when no row matches. That becomes "" here, so a miss is compared with the
// wanted text just like a name.
std::string nameFor(const std::string& line, const char* language) {
  const Library* lib = libraryFor(line, language);
  return lib ? std::string(lib->name) : std::string();
}

// Near misses matter as much as hits: z.object( is zod in ts but nothing in py, and a marshmallow
// field counts only when the line also has validate=. A change to a pattern should keep both
// sides.
TEST(AnalyzePatterns, Families) {
  const LineCase cases[] = {
      {"ts", "const s = z.object({", "zod"},
      {"js", "  name: z.string().min(1),", "zod"},
      {"ts", "const s = xz.object({", ""},  // no word boundary before z
      {"py", "s = z.object(", ""},          // zod is for ts and js only
      {"ts", "Joi.object({ a: Joi.string() })", "joi"},
      {"js", "yup.string().required()", "yup"},
      {"ts", "  @IsEmail()", "class-validator"},
      {"js", "  @IsEmail()", ""},  // class-validator is for ts only
      {"js", "const ajv = new Ajv();", "ajv"},
      {"ts", "const validate = ajv.compile(schema);", "ajv"},
      {"py", "class Order(BaseModel):", "pydantic"},
      {"py", "    qty: int = Field(gt=0)", "pydantic"},
      {"py", "    @field_validator('qty')", "pydantic"},
      {"py", "Qty = conint(gt=0)", "pydantic"},
      {"py", "    name = fields.Str(required=True, validate=Length(min=1))", "marshmallow"},
      {"py", "    @validates_schema", "marshmallow"},
      {"py", "    name = fields.Str(required=True)", ""},
      {"py", "    v = [MinValueValidator(0)]", "django"},
      {"py", "    def clean_email(self):", "django"},
      {"java", "    @NotNull", "bean-validation"},
      {"kt", "    @Size(max = 10) val name: String", "bean-validation"},
      {"java", "@Validated", ""},  // \b after Valid
      {"java", "public class V implements Validator {", "spring"},
      {"kt", "errors.rejectValue(\"name\", \"empty\")", "spring"},
      {"go", "\tName string `json:\"name\" validate:\"required,max=50\"`", "go-validator"},
      {"go", "\tName string `json:\"name\"`", ""},
      {"go", "validation.Field(&o.Name, validation.Required),", "ozzo-validation"},
      {"cs", "RuleFor(x => x.Name).NotEmpty();", "fluentvalidation"},
      {"cs", "public class V : AbstractValidator<Order>", "fluentvalidation"},
      {"cs", "[Required]", "data-annotations"},
      {"cs", "  [StringLength(50)]", "data-annotations"},
      {"rb", "  validates :name, presence: true", "rails"},
      {"rb", "  validate :credit_ok", "rails"},
      {"rb", "  validates_presence_of :name", "rails"},
      {"rb", "  x.validates :name", ""},  // only at the start of the line
      {"php", "'name' => 'required|max:255',", "laravel"},
      {"php", "$v = Validator::make($data, [", "laravel"},
      {"rs", "#[validate(length(min = 1))]", "validator-rs"},
      {"py", "from json_logic import jsonLogic", "rule-engine"},
      {"java", "KieSession session = container.newKieSession();", "rule-engine"},
      {"ts", "load('pricing.dmn')", "rule-engine"},
      {"java", "throw new ValidationException(\"bad\");", "hand-written"},
      {"js", "THROW NEW INVALIDARGUMENTERROR()", "hand-written"},  // any letter case
      {"py", "raise ValueError('bad')", "hand-written"},
      {"go", "return errors.New(\"amount must be positive\")", "hand-written"},
      {"go", "return fmt.Errorf(\"amount %d exceeds limit\", a)", "hand-written"},
      {"cs", "return BadRequest(\"no\");", "hand-written"},
      {"dart", "throw new Exception('x');", ""},
      // The first matching row decides.
      {"ts", "const s = z.object({}); throw new ValidationError('x');", "zod"},
      // A byte that is not UTF-8 is one character for "." and negated classes.
      {"py", "name = fields.Str(\xff, validate=Length(min=1))", "marshmallow"},
      {"go", "\tName string `json:\"n\xfe\" validate:\"required\"`", "go-validator"},
      {"go", "return errors.New(\"\xff must be set\")", "hand-written"},
  };
  // Holds the wanted names, "" among them, which does no harm because only names from the table
  // are looked up in it.
  std::set<std::string> seen;
  for (const LineCase& c : cases) {
    // A failed expectation does not end the loop, so one run lists all the lines that went wrong,
    // each with its language and text.
    EXPECT_EQ(nameFor(c.line, c.language), c.want) << c.language << ": " << c.line;
    // Added even when the comparison failed, so a wrong hit is reported once and not again as a
    // library without a sample.
    seen.insert(c.want);
  }
  // Every row is exercised (and so compiles), in the order of the table.
  ASSERT_EQ(libraries().size(), 19u);
  // Coverage is by name: a row that shared its name with another would pass on the other's sample.
  for (const Library& lib : libraries()) EXPECT_TRUE(seen.count(std::string(lib.name))) << lib.name;
}

// Several extensions fold into one language, so .scala files are matched under java. An unknown
// extension gives "" rather than an error.
TEST(AnalyzePatterns, Tables) {
  EXPECT_EQ(languageOf(".tsx"), "ts");
  EXPECT_EQ(languageOf(".cjs"), "js");
  EXPECT_EQ(languageOf(".scala"), "java");
  EXPECT_EQ(languageOf(".kts"), "kt");
  // Dart is a known language although no sample above expects a hit for it.
  EXPECT_EQ(languageOf(".dart"), "dart");
  EXPECT_EQ(languageOf(".TS"), "");  // callers lower-case first
  EXPECT_EQ(languageOf(".c"), "");
  EXPECT_TRUE(isSkippedDir("node_modules"));
  EXPECT_TRUE(isSkippedDir(".cache"));
  // Letter case counts: a directory called Vendor is not taken for vendor.
  EXPECT_FALSE(isSkippedDir("Vendor"));
  EXPECT_FALSE(isSkippedDir(".vscode"));  // hidden, so left out by the scan anyway, but not in the table
}

}  // namespace
}  // namespace quor::analyze
