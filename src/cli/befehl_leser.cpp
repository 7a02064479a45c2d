/*
 * Reads the argument list into one Befehl. The first word picks a command with all its defaults;
 * each following argument must be an option that command accepts, and every option but --anfragen
 * takes the next argument as its value, which wertAnwenden checks and stores. Numbers go through
 * zahl, which checks the shape before from_chars and the closed range after it. The first bad
 * argument returns an ArgumentFehler at once, so callers never get a half-read command.
 */
#include "cli/befehl_leser.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zavren {

namespace {

constexpr std::string_view kIntervall = "--intervall-ms";
constexpr std::string_view kRate = "--rate";
constexpr std::string_view kPid = "--ignoriere-pid";
constexpr std::string_view kPraefix = "--ignoriere-bundle-praefix";
constexpr std::string_view kAnfragen = "--anfragen";

// Both bounds are accepted; the pid upper bound is the largest signed 32-bit value.
constexpr Bereich kIntervallBereich{100, 60000};
constexpr Bereich kRateBereich{8000, 48000};
constexpr Bereich kPidBereich{1, 2147483647};

std::string inAnfuehrung(std::string_view s) {
  std::string aus = "\"";
  aus += s;
  aus += '"';
  return aus;
}

// The defaults of the command word, or nothing for an unknown word.
std::optional<Befehl> befehlFuer(std::string_view wort) {
  if (wort == "watch") return Befehl(WatchBefehl{});
  if (wort == "capture") return Befehl(CaptureBefehl{});
  if (wort == "berechtigung") return Befehl(BerechtigungBefehl{});
  if (wort == "version") return Befehl(VersionBefehl{});
  if (wort == "prozesse") return Befehl(ProzesseBefehl{});
  return std::nullopt;
}

// The case numbers follow the alternative order of Befehl: 0 watch, 1 capture, 2 berechtigung.
// Version and prozesse accept no option, so any argument after them is rejected.
bool akzeptiert(const Befehl& befehl, std::string_view option) {
  switch (befehl.index()) {
    case 0: return option == kIntervall || option == kPid || option == kPraefix;
    case 1: return option == kRate || option == kPid || option == kPraefix;
    case 2: return option == kAnfragen;
    default: return false;
  }
}

// The two lists that watch and capture share.
template <class B>
std::optional<ArgumentFehler> listenOption(B& b, std::string_view option, const std::string& wert) {
  // Any other option is treated as the prefix option, because akzeptiert has already admitted only
  // these two list options here.
  if (option == kPid) {
    auto pid = zahl(wert, option, kPidBereich);
    if (!pid) return pid.fehler();
    b.ignoriertePIDs.push_back(static_cast<pid_t>(pid.wert()));
  } else {
    if (wert.empty()) return ArgumentFehler{std::string(kPraefix) + " darf nicht leer sein"};
    b.ignoriertePraefixe.push_back(wert);
  }
  return std::nullopt;
}

// Applies one option with its value to the command.
std::optional<ArgumentFehler> wertAnwenden(Befehl& befehl, std::string_view option, const std::string& wert) {
  if (auto* w = std::get_if<WatchBefehl>(&befehl)) {
    if (option == kIntervall) {
      auto ms = zahl(wert, option, kIntervallBereich);
      if (!ms) return ms.fehler();
      w->intervallMs = ms.wert();
      return std::nullopt;
    }
    return listenOption(*w, option, wert);
  }
  // Only capture reaches this line: watch returns above, berechtigung's one option is handled
  // before wertAnwenden, and version and prozesse accept no options.
  auto& c = std::get<CaptureBefehl>(befehl);  // only watch and capture take values
  if (option == kRate) {
    auto rate = zahl(wert, option, kRateBereich);
    if (!rate) return rate.fehler();
    // For example, 16000 passes, while 44105 is inside the range but is rejected here.
    if (rate.wert() % 10 != 0) return ArgumentFehler{std::string(kRate) + " muss durch 10 teilbar sein"};
    c.rate = rate.wert();
    return std::nullopt;
  }
  return listenOption(c, option, wert);
}

}  // namespace

ArgumentErgebnis<Befehl> befehlLesen(const std::vector<std::string>& argumente) {
  if (argumente.empty()) return ArgumentFehler{"kein Befehl angegeben"};
  const std::string& wort = argumente.front();
  auto befehl = befehlFuer(wort);
  if (!befehl) return ArgumentFehler{"unbekannter Befehl " + inAnfuehrung(wort)};

  for (std::size_t i = 1; i < argumente.size(); ++i) {
    const std::string& option = argumente[i];
    if (!akzeptiert(*befehl, option)) {
      return ArgumentFehler{"unbekannte Option " + inAnfuehrung(option) + " für " + wort};
    }
    if (option == kAnfragen) {
      std::get<BerechtigungBefehl>(*befehl).anfragen = true;
      continue;
    }
    // For example, "capture --rate" with nothing after it stops here with "--rate braucht einen
    // Wert".
    if (i + 1 == argumente.size()) return ArgumentFehler{option + " braucht einen Wert"};
    // The next argument is the value, whatever it looks like.
    if (auto fehler = wertAnwenden(*befehl, option, argumente[++i])) return *fehler;
  }
  return std::move(*befehl);
}

ArgumentErgebnis<std::int64_t> zahl(std::string_view text, std::string_view option, Bereich bereich) {
  // from_chars alone would take neither a plus sign nor reject "+-5" after
  // dropping it, so the shape is checked first.
  std::string_view ziffern = text;
  if (!ziffern.empty() && (ziffern.front() == '+' || ziffern.front() == '-')) ziffern.remove_prefix(1);
  bool form = !ziffern.empty() &&
              std::all_of(ziffern.begin(), ziffern.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t wert = 0;
  if (form) {
    // With a minus sign parse the whole text, so that the smallest 64-bit
    // value still fits.
    std::string_view quelle = text.front() == '-' ? text : ziffern;
    // For example, "+16000" parses "16000", and a text with too many digits fails with
    // result_out_of_range. Either way it ends up with the same range message below.
    auto [ende, fehler] = std::from_chars(quelle.data(), quelle.data() + quelle.size(), wert);
    form = fehler == std::errc() && ende == quelle.data() + quelle.size();
  }
  // A bad shape and an out-of-range value give the same message, such as `--rate erwartet eine
  // Zahl in 8000…48000, bekam "abc"`.
  if (!form || wert < bereich.von || wert > bereich.bis) {
    return ArgumentFehler{std::string(option) + " erwartet eine Zahl in " + std::to_string(bereich.von) +
                          "\u2026" + std::to_string(bereich.bis) + ", bekam " + inAnfuehrung(text)};
  }
  return wert;
}

}  // namespace zavren
