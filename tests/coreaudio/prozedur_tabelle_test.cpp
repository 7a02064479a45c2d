// Input-procedure handles: a handle that is gone finds nothing, even when a
// new procedure is made after it; a procedure is found only with its own
// device, and a device takes exactly its own procedures along.
#include "coreaudio/prozedur_tabelle.h"

#include <gtest/gtest.h>

#include <memory>

namespace zavren {
namespace {

struct TabellenFaden {
  AudioObjectID geraetID;
  AudioObjectID geraet() const { return geraetID; }
};

TEST(ProzedurTabelleTest, EinVergangenerHandleFindetNichtsMehr) {
  ProzedurTabelle<TabellenFaden> tabelle;
  const AudioDeviceIOProcID a = tabelle.hinzufuegen(std::make_shared<TabellenFaden>(TabellenFaden{10}));
  EXPECT_NE(a, nullptr);
  ASSERT_NE(tabelle.entnehmen(a), nullptr);
  const AudioDeviceIOProcID b = tabelle.hinzufuegen(std::make_shared<TabellenFaden>(TabellenFaden{10}));
  EXPECT_NE(a, b);
  EXPECT_EQ(tabelle.finden(a), nullptr);
  EXPECT_EQ(tabelle.entnehmen(a), nullptr);
  EXPECT_NE(tabelle.finden(b), nullptr);
  EXPECT_EQ(tabelle.finden(nullptr), nullptr);
}

TEST(ProzedurTabelleTest, EinGeraetNimmtNurSeineProzedurenMit) {
  ProzedurTabelle<TabellenFaden> tabelle;
  const auto a = tabelle.hinzufuegen(std::make_shared<TabellenFaden>(TabellenFaden{10}));
  const auto b = tabelle.hinzufuegen(std::make_shared<TabellenFaden>(TabellenFaden{20}));
  const auto c = tabelle.hinzufuegen(std::make_shared<TabellenFaden>(TabellenFaden{10}));
  // A procedure is found only with its own device.
  EXPECT_NE(tabelle.finden(b, 20), nullptr);
  EXPECT_EQ(tabelle.finden(b, 10), nullptr);

  const auto weg = tabelle.entnehmenVon(10);
  ASSERT_EQ(weg.size(), 2u);
  EXPECT_EQ(weg[0].first, a);
  EXPECT_EQ(weg[1].first, c);
  EXPECT_EQ(tabelle.anzahl(), 1u);
  EXPECT_NE(tabelle.finden(b), nullptr);
  EXPECT_EQ(tabelle.alleEntnehmen().size(), 1u);
  EXPECT_EQ(tabelle.anzahl(), 0u);
}

}  // namespace
}  // namespace zavren
