// Which processes a tap hears, for exclusive and inclusive lists, and how
// tap UIDs compare.
#include "coreaudio/tap_regeln.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zavren {
namespace {

// Builds a tap over the given process object IDs; with exklusiv true the listed processes are left
// out, with false only they are heard.
CATapDescription tapUeber(std::vector<AudioObjectID> prozesse, bool exklusiv) {
  CATapDescription d;
  d.processes = std::move(prozesse);
  d.exclusive = exklusiv;
  return d;
}

// One table row: the tap, the process object to test (nullopt when the process has none), and
// whether tapSchliesstEin should report it as heard.
struct EinschlussFall {
  const char* name;
  CATapDescription tap;
  std::optional<AudioObjectID> prozess;
  bool hoert;
};

TEST(TapRegelnTest, ExklusiveUndInklusiveListen) {
  // An exclusive tap hears every process it does not list, so an empty list or a missing object
  // still gives true; an inclusive tap hears only listed ones, so both give false. For example,
  // exclusive {60, 70} with 70 gives false, and with 65 gives true.
  const std::vector<EinschlussFall> faelle = {
      {"exklusiv, genannt", tapUeber({60, 70}, true), 70, false},
      {"exklusiv, nicht genannt", tapUeber({60, 70}, true), 65, true},
      {"exklusiv, leere Liste", tapUeber({}, true), 60, true},
      {"exklusiv, ohne Prozessobjekt", tapUeber({60}, true), std::nullopt, true},
      {"inklusiv, genannt", tapUeber({60, 70}, false), 60, true},
      {"inklusiv, nicht genannt", tapUeber({60, 70}, false), 65, false},
      {"inklusiv, leere Liste", tapUeber({}, false), 60, false},
      {"inklusiv, ohne Prozessobjekt", tapUeber({60}, false), std::nullopt, false},
  };
  for (const auto& fall : faelle) EXPECT_EQ(tapSchliesstEin(fall.tap, fall.prozess), fall.hoert) << fall.name;
}

// Only case is ignored: a trailing dash or one differing digit makes UIDs unequal, while two empty
// strings are equal.
TEST(TapRegelnTest, UIDsOhneRuecksichtAufGrossschreibung) {
  EXPECT_TRUE(tapUIDGleich("0a1b-C2", "0A1B-c2"));
  EXPECT_TRUE(tapUIDGleich("", ""));
  EXPECT_FALSE(tapUIDGleich("0A1B", "0A1B-"));
  EXPECT_FALSE(tapUIDGleich("0A1B", "0A1C"));
}

// Accepted UUIDs are hexadecimal groups of 8-4-4-4-12 digits in either case; a wrong length, a
// moved dash, a non-hex digit or braces are rejected.
TEST(TapRegelnTest, UUIDForm) {
  const struct {
    const char* uuid;
    bool gueltig;
  } faelle[] = {
      {"5A7E0000-0000-4000-8000-00000000ABCD", true},
      {"5a7e0000-0000-4000-8000-00000000abcd", true},
      {"", false},
      {"5A7E0000-0000-4000-8000-00000000ABC", false},     // one digit short
      {"5A7E0000-0000-4000-8000-00000000ABCDE", false},   // one too many
      {"5A7E00000000-4000-8000-00000000ABCD-", false},    // a dash out of place
      {"5A7E0000-0000-4000-8000-00000000ABCG", false},    // no hexadecimal digit
      {"{5A7E0000-0000-4000-8000-00000000AB}", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(tapUUIDGueltig(f.uuid), f.gueltig) << f.uuid;
}

}  // namespace
}  // namespace zavren
