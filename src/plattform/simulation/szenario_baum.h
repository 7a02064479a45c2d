// The JSON tree of a scenario's text, built in one pass and in time linear
// in the text, however long its lists. Unlike a plain JSON reader it refuses
// a key given twice in one object, which would otherwise silently keep one
// of the two values.
#pragma once

#include <string>

#include "plattform/simulation/szenario_werte.h"

namespace zavren::simulation::leser {

// A key given twice in one object: the first such key in the text.
struct DoppelterSchluessel {
  std::string schluessel;
};

// Throws what nlohmann-json's reader throws for text that is not JSON
// (json::parse_error with the byte offset, json::out_of_range for a number
// out of range), and DoppelterSchluessel as soon as the parser reaches a
// repeated key, so that it comes before any later syntax error.
Json szenarioBaum(const std::string& text);

}  // namespace zavren::simulation::leser
