/*
 * Checks the command-line reader against a table of argument lists, each expecting either a
 * command with its parsed values or one exact error message. It also checks the number parser at
 * the edges of the 64-bit range. The table fixes the defaults (watch 1000 ms, capture 16000), the
 * order in which checks run, which number forms are accepted, and that repeated options keep every
 * value in order.
 */
#include "cli/befehl_leser.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace zavren {
namespace {

using Argumente = std::vector<std::string>;

// Either the command or the complete message.
struct Fall {
  // The argument words as they follow the program name; an empty list means no command word at
  // all.
  Argumente argumente;
  // Holds a Befehl when parsing must succeed, or the exact message when it must fail.
  std::variant<Befehl, std::string> erwartet;
};

// Builds the trace label for a case, each word quoted and followed by a blank, so {"watch",
// "--rate"} shows as ["watch" "--rate" ], and an empty word stays visible as "".
std::string zeigen(const Argumente& a) {
  std::string s = "[";
  for (const auto& x : a) s += "\"" + x + "\" ";
  return s + "]";
}

// Each case runs the reader once; a failing case names its argument list through the trace.
TEST(BefehlLeserTest, Tabelle) {
  // The table shows the rules by example. A value is only a plain decimal number: "+500" and
  // "0500" give 500, while blanks, "5e2", "500.0", "0x1f4" and non-ASCII digits are rejected. For
  // --rate the range is checked before divisibility, so "7995" reports the range and "16005" the
  // divisibility. A later --intervall-ms replaces an earlier one (200 then 300 gives 300). pids
  // and prefixes keep their order and duplicates. A word after a value-taking option is always
  // read as its value, even "--rate".
  const std::vector<Fall> faelle = {
      // Command words.
      {{}, "kein Befehl angegeben"},
      {{"foo"}, "unbekannter Befehl \"foo\""},
      {{"--help"}, "unbekannter Befehl \"--help\""},
      {{"-h"}, "unbekannter Befehl \"-h\""},
      {{"Watch"}, "unbekannter Befehl \"Watch\""},
      {{""}, "unbekannter Befehl \"\""},
      {{"foo", "--rate"}, "unbekannter Befehl \"foo\""},  // the word is checked before any option
      {{"watch"}, WatchBefehl{1000, {}, {}}},
      {{"capture"}, CaptureBefehl{16000, {}, {}}},
      {{"berechtigung"}, BerechtigungBefehl{false}},
      {{"version"}, VersionBefehl{}},
      {{"prozesse"}, ProzesseBefehl{}},
      // Options a command does not take.
      {{"watch", "--rate", "16000"}, "unbekannte Option \"--rate\" für watch"},
      {{"capture", "--intervall-ms", "500"}, "unbekannte Option \"--intervall-ms\" für capture"},
      {{"capture", "--anfragen"}, "unbekannte Option \"--anfragen\" für capture"},
      {{"version", "x"}, "unbekannte Option \"x\" für version"},
      {{"prozesse", "--rate", "8000"}, "unbekannte Option \"--rate\" für prozesse"},
      {{"berechtigung", "--anfragen", "ja"}, "unbekannte Option \"ja\" für berechtigung"},
      {{"watch", "--rate=16000"}, "unbekannte Option \"--rate=16000\" für watch"},
      {{"watch", "--intervall-ms=500"}, "unbekannte Option \"--intervall-ms=500\" für watch"},
      {{"watch", ""}, "unbekannte Option \"\" für watch"},
      // Missing values.
      {{"capture", "--rate"}, "--rate braucht einen Wert"},
      {{"watch", "--intervall-ms"}, "--intervall-ms braucht einen Wert"},
      {{"watch", "--ignoriere-bundle-praefix"}, "--ignoriere-bundle-praefix braucht einen Wert"},
      // --intervall-ms: range and number form.
      {{"watch", "--intervall-ms", "100"}, WatchBefehl{100, {}, {}}},
      {{"watch", "--intervall-ms", "60000"}, WatchBefehl{60000, {}, {}}},
      {{"watch", "--intervall-ms", "50"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"50\""},
      {{"watch", "--intervall-ms", "99"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"99\""},
      {{"watch", "--intervall-ms", "60001"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"60001\""},
      {{"watch", "--intervall-ms", "+500"}, WatchBefehl{500, {}, {}}},
      {{"watch", "--intervall-ms", "0500"}, WatchBefehl{500, {}, {}}},
      {{"watch", "--intervall-ms", " 500"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \" 500\""},
      {{"watch", "--intervall-ms", "500 "}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"500 \""},
      {{"watch", "--intervall-ms", "5e2"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"5e2\""},
      {{"watch", "--intervall-ms", "500.0"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"500.0\""},
      {{"watch", "--intervall-ms", "0x1f4"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"0x1f4\""},
      {{"watch", "--intervall-ms", ""}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"\""},
      {{"watch", "--intervall-ms", "+"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"+\""},
      {{"watch", "--intervall-ms", "+-500"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"+-500\""},
      {{"watch", "--intervall-ms", "-+500"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"-+500\""},
      {{"watch", "--intervall-ms", "٥٠٠"}, "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"٥٠٠\""},
      {{"watch", "--intervall-ms", "99999999999999999999"},
       "--intervall-ms erwartet eine Zahl in 100…60000, bekam \"99999999999999999999\""},
      {{"watch", "--intervall-ms", "200", "--intervall-ms", "300"}, WatchBefehl{300, {}, {}}},
      // --rate: range first, then divisibility.
      {{"capture", "--rate", "8000"}, CaptureBefehl{8000, {}, {}}},
      {{"capture", "--rate", "48000"}, CaptureBefehl{48000, {}, {}}},
      {{"capture", "--rate", "44100"}, CaptureBefehl{44100, {}, {}}},
      {{"capture", "--rate", "16005"}, "--rate muss durch 10 teilbar sein"},
      {{"capture", "--rate", "7990"}, "--rate erwartet eine Zahl in 8000…48000, bekam \"7990\""},
      {{"capture", "--rate", "7995"}, "--rate erwartet eine Zahl in 8000…48000, bekam \"7995\""},
      {{"capture", "--rate", "48010"}, "--rate erwartet eine Zahl in 8000…48000, bekam \"48010\""},
      // --ignoriere-pid: range, order and duplicates.
      {{"watch", "--ignoriere-pid", "abc"}, "--ignoriere-pid erwartet eine Zahl in 1…2147483647, bekam \"abc\""},
      {{"watch", "--ignoriere-pid", "0"}, "--ignoriere-pid erwartet eine Zahl in 1…2147483647, bekam \"0\""},
      {{"watch", "--ignoriere-pid", "-5"}, "--ignoriere-pid erwartet eine Zahl in 1…2147483647, bekam \"-5\""},
      {{"watch", "--ignoriere-pid", "2147483648"},
       "--ignoriere-pid erwartet eine Zahl in 1…2147483647, bekam \"2147483648\""},
      {{"watch", "--ignoriere-pid", "2147483647"}, WatchBefehl{1000, {2147483647}, {}}},
      {{"watch", "--ignoriere-pid", "12", "--ignoriere-pid", "12"}, WatchBefehl{1000, {12, 12}, {}}},
      {{"watch", "--ignoriere-pid", "--intervall-ms"},
       "--ignoriere-pid erwartet eine Zahl in 1…2147483647, bekam \"--intervall-ms\""},
      // --ignoriere-bundle-praefix: any non-empty text, unchanged.
      {{"capture", "--ignoriere-bundle-praefix", ""}, "--ignoriere-bundle-praefix darf nicht leer sein"},
      {{"capture", "--ignoriere-bundle-praefix", "com.b", "--ignoriere-bundle-praefix", "com.a",
        "--ignoriere-bundle-praefix", "com.b"},
       CaptureBefehl{16000, {}, {"com.b", "com.a", "com.b"}}},
      {{"capture", "--ignoriere-bundle-praefix", "--rate"}, CaptureBefehl{16000, {}, {"--rate"}}},
      {{"watch", "--ignoriere-bundle-praefix", " Zoom ü\"x"}, WatchBefehl{1000, {}, {" Zoom ü\"x"}}},
      // berechtigung.
      {{"berechtigung", "--anfragen"}, BerechtigungBefehl{true}},
      {{"berechtigung", "--anfragen", "--anfragen"}, BerechtigungBefehl{true}},
      // Everything together, and a late failure leaving no partial result.
      {{"capture", "--ignoriere-pid", "7", "--rate", "24000", "--ignoriere-bundle-praefix", "us.zoom",
        "--ignoriere-pid", "3"},
       CaptureBefehl{24000, {7, 3}, {"us.zoom"}}},
      {{"watch", "--intervall-ms", "200", "--ignoriere-pid", "5", "--ignoriere-pid", "0"},
       "--ignoriere-pid erwartet eine Zahl in 1…2147483647, bekam \"0\""},
  };
  // One reader call per case, with no state carried from one case to the next.
  for (const auto& f : faelle) {
    SCOPED_TRACE(zeigen(f.argumente));
    auto ergebnis = befehlLesen(f.argumente);
    // The variant's active alternative decides which of the two checks applies.
    if (const auto* befehl = std::get_if<Befehl>(&f.erwartet)) {
      ASSERT_TRUE(ergebnis.ok()) << ergebnis.fehler().meldung;
      // Befehl is compared with ==, which prints nothing on mismatch, so the message only says
      // that the command or its values differ.
      EXPECT_TRUE(ergebnis.wert() == *befehl) << "anderer Befehl oder andere Werte";
    } else {
      // A failing case must yield no command at all, which includes the late failure after valid
      // options.
      ASSERT_FALSE(ergebnis.ok());
      // The message is compared in full, quoting and the range text included.
      EXPECT_EQ(ergebnis.fehler().meldung, std::get<std::string>(f.erwartet));
    }
  }
}

// Parses both extremes of std::int64_t and one step past each, with a range that spans the whole
// type.
TEST(BefehlLeserTest, ZahlAnDenGrenzenVon64Bit) {
  // With the range as wide as the type itself, only an overflowing number can be rejected here.
  constexpr Bereich alles{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  // The minimum has no positive counterpart, so this shows that parsing does not first read the
  // digits as a positive value and then negate it.
  auto klein = zahl("-9223372036854775808", "--x", alles);
  ASSERT_TRUE(klein.ok());
  EXPECT_EQ(klein.wert(), std::numeric_limits<std::int64_t>::min());
  // A leading plus is accepted at the top edge too.
  auto gross = zahl("+9223372036854775807", "--x", alles);
  ASSERT_TRUE(gross.ok());
  EXPECT_EQ(gross.wert(), std::numeric_limits<std::int64_t>::max());
  auto zuGross = zahl("9223372036854775808", "--x", alles);
  ASSERT_FALSE(zuGross.ok());
  // The error message prints the range bounds with their full signed digits.
  EXPECT_EQ(zuGross.fehler().meldung,
            "--x erwartet eine Zahl in -9223372036854775808…9223372036854775807, bekam \"9223372036854775808\"");
  // One below the minimum fails as well; only success is checked here, not the text.
  EXPECT_FALSE(zahl("-9223372036854775809", "--x", alles).ok());
}

}  // namespace
}  // namespace zavren
