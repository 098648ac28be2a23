// A reader of our own for the YAML most rulesets are written in, in front of
// libyaml: a project check reads every ruleset of a directory, and libyaml's
// event machinery costs several times the rest of the read.
//
// It takes a whole stream or nothing. It accepts one document of block
// mappings and sequences (compact "- key: value" entries and sequences
// written at their key's indentation included), single-line flow collections,
// single-line plain, single-quoted and double-quoted scalars (with the common
// escapes) and comments, and builds exactly the tree libyaml's events give
// (kinds, styles, flow flags, lines, texts). Whatever else it meets (anchors,
// aliases, tags, block scalars, multi-line scalars or flow collections, empty
// values, explicit keys, directives, document markers, tabs, carriage
// returns, control or uncommon characters, very deep nesting, long keys,
// anything malformed) makes it decline, and the stream goes to libyaml
// whole, so errors and the rarer forms read exactly as libyaml reads them.
#pragma once

#include <string_view>

#include "host/yaml/yaml.h"

namespace quor::host {

// The stream's one document when the subset holds all of it; false (doc
// unspecified) when libyaml must read the stream.
bool readYamlSubset(std::string_view bytes, YamlDocument& doc);

}  // namespace quor::host
