// Why a capture session is (re)built. The word names the reason in the
// session event ("grund") and in the message of a failed rebuild.
#pragma once

#include <string_view>

namespace zavren {

enum class Anlass {
  beginn,      // the first build, from starten
  geraet,      // the default output device changed (debounced)
  ausschluss,  // a process that must be left out appeared
  signal,      // the host asked for it with SIGUSR1
};

// "geraet", "ausschluss", "signal"; empty for the first build, which never
// appears in a message.
constexpr std::string_view anlassWort(Anlass anlass) {
  switch (anlass) {
    case Anlass::beginn: return "";
    case Anlass::geraet: return "geraet";
    case Anlass::ausschluss: return "ausschluss";
    case Anlass::signal: return "signal";
  }
  return "";
}

}  // namespace zavren
