// What a merge of the agent server's entry into an AI tool's configuration
// text gives, the JSON merge (merge.h) and the TOML merge (toml_merge.h)
// alike: the new text, and whether an entry of the server's name was there
// and already meant the same.
#pragma once

#include <string>

namespace quor::clients {

// What a merge gives.
struct Merge {
  std::string after;    // the new content (the old bytes when nothing changes)
  bool exists = false;  // an entry of the server's name was already there
  bool same = false;    // and it already equals the new one
};

}  // namespace quor::clients
