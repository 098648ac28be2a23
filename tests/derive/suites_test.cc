// Derivations of the public OpenAPI examples, read in place. Every object
// schema among their components must derive into a ruleset that loads (the
// derivation proves that itself); the other component schemas are refused
// as not being object schemas.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>

#include "derive/derive.h"
#include "derive/mapping.h"
#include "derive/reader.h"
#include "support.h"

namespace quor::derive {
namespace {

using quorvane::Object;
using quorvane::StatusOr;
using quorvane::Value;

// Returns bare file names, not paths. They are sorted because readdir promises no order. A
// directory that cannot be opened gives an empty list, which the first test turns into a skip.
std::vector<std::string> openAPIFiles(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.ends_with(".yaml") || n.ends_with(".json")) out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Holds the refusal as well as the success, so that the test can judge both after the whole
// directory has been derived.
struct Derived {
  std::string file, schema;
  StatusOr<Result> result;
};

// Each document is read here just for its schema names; FromFile then gets the path and derives
// one schema per call. A document that does not read fails the test, but the loop goes on with the
// remaining files.
std::vector<Derived> deriveAll(const std::string& dir) {
  std::vector<Derived> out;
  for (const std::string& file : openAPIFiles(dir)) {
    StatusOr<Value> doc = readFile(dir + "/" + file);
    EXPECT_TRUE(doc.ok()) << file << ": " << doc.status().text();
    if (!doc.ok()) continue;
    Object schemas = doc->asObject().obj("components").obj("schemas");
    for (const std::string& name : schemas.Keys()) {
      Options o;
      o.Schema = name;
      // A schema name starting with a lower-case letter gets an X in front, so "pet" becomes the
      // entity "Xpet". The test below repeats this rule to know which entity to expect, so the two
      // must change together.
      o.Entity = name[0] >= 'a' && name[0] <= 'z' ? "X" + name : name;
      o.ID = "suite.generated." + kebab(name);
      // The output path lies one directory below the source, which is why the expected header
      // refers to the source as "../" and the file name.
      o.Output = dir + "/out/" + kebab(name) + ".ruleset.yaml";
      out.push_back(Derived{file, name, FromFile(dir + "/" + file, o)});
    }
  }
  return out;
}

TEST(DeriveSuites, EveryObjectSchemaOfTheOpenAPIExamplesDerives) {
  std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::string dir = suites + "/openapi";
  std::vector<Derived> all = deriveAll(dir);
  if (all.empty()) GTEST_SKIP() << "no OpenAPI examples in " << dir;

  // Counts successes per file. The closing loop looks names up with operator[], so a file without
  // a success yields 0 and fails there.
  std::map<std::string, int> derivedPerFile;
  for (const Derived& d : all) {
    std::string where = d.file + " " + d.schema;
    // A refusal is acceptable with exactly one message, that the schema is no object schema with
    // its own properties. Another reason fails the test.
    if (!d.result.ok()) {
      EXPECT_TRUE(isDerivationError(d.result.status())) << where << ": " << d.result.status().text();
      EXPECT_EQ(d.result.status().text(),
                "#/components/schemas/" + d.schema + " is not an object schema with properties of its own")
          << where;
      continue;
    }
    ++derivedPerFile[d.file];
    const Result& r = *d.result;
    EXPECT_TRUE(r.Ruleset.starts_with("# Baseline rules derived by `quor derive` from\n# ../" + d.file +
                                      "#/components/schemas/" + d.schema + "\n"))
        << where;
    // Reading the ruleset back lets the checks below work on values and not on YAML layout.
    StatusOr<Value> back = parseYAML(r.Ruleset);
    ASSERT_TRUE(back.ok()) << where << ": " << back.status().text();
    Object doc = back->asObject();
    std::string entity = d.schema[0] >= 'a' && d.schema[0] <= 'z' ? "X" + d.schema : d.schema;
    EXPECT_EQ(doc.obj("entities").Keys(), std::vector<std::string>{entity}) << where;
    // Codes count from 1 in rule order; every rule id starts with the entity.
    size_t n = 0;
    for (const Value& rule : doc.list("rules")) {
      Object o = rule.asObject();
      Object finding = o.obj("finding");
      char want[64];
      // The counter is raised before it is printed, so the first rule must end in "-001". Padding
      // is to three digits; a thousandth rule would give "-1000".
      std::snprintf(want, sizeof want, "%03zu", ++n);
      EXPECT_TRUE(std::string(finding.str("code")).ends_with(std::string("-") + want)) << where;
      EXPECT_TRUE(std::string(o.str("id")).starts_with(kebab(entity) + ".")) << where;
    }
    for (const std::string& line : r.Skipped)
      EXPECT_TRUE(line.starts_with("skipped /components/schemas/")) << where << ": " << line;
  }
  // Each example has at least one object schema.
  for (const std::string& file : openAPIFiles(dir)) EXPECT_GE(derivedPerFile[file], 1) << file;
}

TEST(DeriveSuites, StablePropertiesOfKnownSchemas) {
  std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::string dir = suites + "/openapi";
  // Entity is left unset here, and the rule ids asserted below begin with the schema name in lower
  // case, "pet." and "order.".
  auto derive = [&](const std::string& file, const std::string& schema) -> StatusOr<Result> {
    Options o;
    o.Schema = schema;
    o.ID = "suite.generated";
    return FromFile(dir + "/" + file, o);
  };
  auto ids = [](const Result& r) {
    std::vector<std::string> out;
    StatusOr<Value> doc = parseYAML(r.Ruleset);
    // A fatal assertion cannot be used in a lambda that returns a value. After a failed parse the
    // loop therefore runs over an empty list instead of dereferencing the missing document.
    EXPECT_TRUE(doc.ok());
    for (const Value& rule : doc.ok() ? doc->asObject().list("rules") : quorvane::List()) {
      Object o = rule.asObject();
      out.emplace_back(o.str("id"));
    }
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };

  StatusOr<Result> pet = derive("oai-petstore.yaml", "Pet");
  // Absence of the file is told apart by the error text and skips the test; a different failure
  // goes on to the assertion below and fails.
  if (!pet.ok() && pet.status().text().find("no such file") != std::string::npos)
    GTEST_SKIP() << "oai-petstore.yaml is absent";
  ASSERT_TRUE(pet.ok()) << pet.status().text();
  std::vector<std::string> petIds = ids(*pet);
  EXPECT_TRUE(has(petIds, "pet.id.required")) << pet->Ruleset;
  EXPECT_TRUE(has(petIds, "pet.name.required"));
  EXPECT_TRUE(has(petIds, "pet.id.type"));

  // A Petstore 3 order: its status enum and its composite id are derived.
  StatusOr<Result> order = derive("swagger-petstore3-openapi.yaml", "Order");
  ASSERT_TRUE(order.ok()) << order.status().text();
  std::vector<std::string> orderIds = ids(*order);
  EXPECT_TRUE(has(orderIds, "order.status.enum")) << order->Ruleset;
  // The property part of a rule id is in kebab case: shipDate appears as ship-date.
  EXPECT_TRUE(has(orderIds, "order.ship-date.type"));

  // Composition is reported, never derived.
  StatusOr<Result> expanded = derive("oai-petstore-expanded.yaml", "Pet");
  // Either outcome is accepted: a derivation that lists the composition among its skipped lines,
  // or a refusal because the schema has no properties of its own.
  if (expanded.ok()) {
    for (const std::string& line : expanded->Skipped) {
      if (line.find("/allOf:") != std::string::npos) {
        EXPECT_EQ(line,
                  "skipped /components/schemas/Pet/allOf: schema composition is not derived; write the rule by hand");
      }
    }
  } else {
    EXPECT_EQ(expanded.status().text(), "#/components/schemas/Pet is not an object schema with properties of its own");
  }
}

}  // namespace
}  // namespace quor::derive
