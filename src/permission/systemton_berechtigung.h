// The user's consent to recording system audio, read from the platform's
// consent service without asking, or asked for with the system dialog and a
// time limit. Nothing here fails: a missing consent framework, or a missing
// function of it, answers `unbekannt`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavren {

enum class SystemtonBerechtigung { erlaubt, verweigert, offen, unbekannt };

// The raw word the JSON outputs carry: "erlaubt", "verweigert", "offen",
// "unbekannt".
std::string wort(SystemtonBerechtigung berechtigung);
// Exactly one of the four words gives its value; any other text none.
std::optional<SystemtonBerechtigung> ausWort(std::string_view wort);

// The current consent, without a dialog. Any thread.
SystemtonBerechtigung systemtonBerechtigung();

// Asks for consent when it is undecided and waits at most `zeitlimit`
// seconds (monotonic) for the answer; returns the consent read afterwards.
// A decided consent, or `unbekannt`, comes back at once without a dialog.
// Blocks the calling thread.
SystemtonBerechtigung systemtonBerechtigungAnfragen(double zeitlimit = 120);

}  // namespace zavren
