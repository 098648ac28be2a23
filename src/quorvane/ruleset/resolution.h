// Internal to resolution (resolve.cc, overrides.cc): the working sets that
// one resolution builds for a document, and the steps that change them after
// the document's vocabulary has been merged over what it inherits.
#pragma once

#include <string>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane::resolution {

// What one document's resolution builds. Without a parent every member is a
// new empty container; with one, a deep copy of the parent's resolved member,
// so nothing done here reaches the parent's result or any document.
struct WorkingSets {
  Object params = Object::New();
  Object entities = Object::New();
  Object types = Object::New();
  Object functions = Object::New();
  Object operators = Object::New();
  Object messages = Object::New();
  List rules = List::New();
};

// The document being resolved, as the steps read it.
struct Subject {
  Object doc;          // the (normalized) document's root object
  std::string id;      // its ruleset id, first argument of every message
  std::string origin;  // its origin text, id "@" version
};

// A LoadError holding exactly one problem.
Status loadError(std::string code, std::string message, std::string rule = {});

// The param overrides, the rule overrides and the document's own rules, in
// this order; the first problem ends them.
Status applyOverridesAndRules(const Subject& s, WorkingSets& w);

}  // namespace quorvane::resolution
