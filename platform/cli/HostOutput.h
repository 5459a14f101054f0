// What the command line prints: the object tree, journal rows and states,
// as text for people and as JSON Lines for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "platform/store/PlatformStore.h"

namespace platform {

// The tree of every root object (or of one object), children in creation
// order, each line "[id] type-name (type) no. N "name"", kind links below it
// as "kind K: [id], [id]". withProperties adds each object's properties and
// state properties. Raises TInvalidRequest for an unknown root.
void PrintTree(TPlatformStore& store, std::ostream& out, std::optional<std::int32_t> rootId,
               bool withProperties);

// {"id","object","name","event","event_name","time","value","state"}, and
// "walktest" for a row marked by a walk test
std::string EventJsonLine(const TEventRow& row);
std::string EventTextLine(const TEventRow& row);
// {"object","name","state","state_name","link"}
std::string StateJsonLine(const TStateRow& row);
std::string StateTextLine(const TStateRow& row);

// A text as a JSON string literal (quotes and escapes), for names in text
// output: a name with quotes or line breaks stays one unambiguous token.
std::string QuotedText(const std::string& text);

} // namespace platform
