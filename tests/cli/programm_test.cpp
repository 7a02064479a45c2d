// The entry through the real binary, as the host starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/benutzung.h"
#include "hilfen/prozess.h"

namespace zavren {
namespace {

using test::ausfuehren;
using test::binaer;
using test::ProzessOptionen;

// Options for one run of a binary. stdoutGeschlossen starts the child with standard output closed,
// as a host may do.
ProzessOptionen mit(std::vector<std::string> argumente, bool stdoutGeschlossen = false) {
  ProzessOptionen o;
  o.argumente = std::move(argumente);
  o.stdoutGeschlossen = stdoutGeschlossen;
  return o;
}

TEST(ProgrammTest, VersionSchreibtEineZeile) {
  auto lauf = ausfuehren(binaer(), mit({"version"}));
  EXPECT_EQ(lauf.code, 0);
  EXPECT_EQ(lauf.ausgabe, "{\"art\":\"version\",\"version\":\"0.1.0\"}\n");
  EXPECT_EQ(lauf.fehler, "");
}

// The version line cannot go out here, yet the exit code stays 0 and nothing is written to
// standard error.
TEST(ProgrammTest, VersionOhneStandardausgabeEndetMitNull) {
  auto lauf = ausfuehren(binaer(), mit({"version"}, true));
  EXPECT_EQ(lauf.code, 0);
  EXPECT_EQ(lauf.fehler, "");
}

// A descriptor the host left closed is not handed to the next open(), so
// no line meant for standard output can land in one of the tool's pipes.
TEST(ProgrammTest, GeschlosseneStandardausgabeBleibtBelegt) {
  // The tool reports on standard error. 'frei' means both pipe ends got descriptors above 2, and
  // 'fehlgeschlagen' means the line meant for the closed standard output was not written.
  auto lauf = ausfuehren(ZAVREN_WERKZEUG_kanaele_pruefen, mit({}, true));
  EXPECT_EQ(lauf.code, 0);
  EXPECT_EQ(lauf.fehler, "pipe frei, stdout fehlgeschlagen\n");
}

TEST(ProgrammTest, ArgumentfehlerMitBenutzungUndCode64) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> faelle = {
      {{}, "kein Befehl angegeben"},
      {{"--help"}, "unbekannter Befehl \\\"--help\\\""},
      {{"version", "x"}, "unbekannte Option \\\"x\\\" für version"},
      {{"capture", "--rate", "16005"}, "--rate muss durch 10 teilbar sein"},
      {{"watch", "--intervall-ms", "5\x01\xff"},
       "--intervall-ms erwartet eine Zahl in 100…60000, bekam \\\"5\\u0001\xEF\xBF\xBD\\\""},
  };
  for (const auto& [argumente, detail] : faelle) {
    SCOPED_TRACE(argumente.empty() ? "(keine Argumente)" : argumente.front());
    auto lauf = ausfuehren(binaer(), mit(argumente));
    EXPECT_EQ(lauf.code, 64);
    EXPECT_EQ(lauf.ausgabe, "");
    // Argument errors leave standard output empty and exit with 64. Standard error gets the JSON
    // error line, then the usage text and a newline.
    EXPECT_EQ(lauf.fehler,
              "{\"art\":\"fehler\",\"code\":\"argumente\",\"detail\":\"" + detail + "\"}\n" + benutzung() + "\n");
  }
}

TEST(ProgrammTest, StartFehlschlagAufDemKanalDesBefehls) {
  struct Fall {
    std::vector<std::string> argumente;
    std::string ausgabe;
    std::string fehler;
  };
  // The same line is expected on standard output when fd 1 is given and on standard error for fd
  // 2, with exit code 2 either way.
  const std::string zeile =
      "{\"art\":\"fehler\",\"code\":\"keine_berechtigung\",\"detail\":\"AudioHardwareCreateProcessTap: verweigert\"}\n";
  // The detail is the place, then ': ' and the hint when one is given. An empty code argument is
  // reported as core_audio, with the bare place as detail.
  const std::vector<Fall> faelle = {
      {{"1", "keine_berechtigung", "AudioHardwareCreateProcessTap", "verweigert"}, zeile, ""},
      {{"2", "keine_berechtigung", "AudioHardwareCreateProcessTap", "verweigert"}, "", zeile},
      {{"1", "", "ort"}, "{\"art\":\"fehler\",\"code\":\"core_audio\",\"detail\":\"ort\"}\n", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.argumente[0] + " " + f.argumente[1]);
    auto lauf = ausfuehren(ZAVREN_WERKZEUG_start_fehlschlag, mit(f.argumente));
    EXPECT_EQ(lauf.code, 2);
    EXPECT_EQ(lauf.ausgabe, f.ausgabe);
    EXPECT_EQ(lauf.fehler, f.fehler);
  }
}

}  // namespace
}  // namespace zavren
