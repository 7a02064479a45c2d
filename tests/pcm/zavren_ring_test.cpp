// The ring on one thread: mixing, dropping on a full ring, host times,
// wrapping, and reading.
#include "pcm/zavren_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "pcm_testhilfen.h"

namespace zavren {
namespace {

using test::PufferListe;
using test::RingHalter;
using test::zeitstempel;

std::vector<float> allesLesen(ZavrenRing* ring) {
  std::vector<float> z(zavren_ring_verfuegbar(ring));
  EXPECT_EQ(zavren_ring_lesen(ring, z.data(), z.size()), z.size());
  return z;
}

std::vector<float> folge(std::size_t n, float start, float schritt) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + schritt * static_cast<float>(i);
  return v;
}

TEST(ZavrenRingNeu, LegtNullgefuelltAnUndVerweigertUngeeigneteKapazitaet) {
  RingHalter halter(8);
  ASSERT_NE(halter.ring, nullptr);
  EXPECT_EQ(halter.ring->kapazitaet, 8u);
  EXPECT_EQ(halter.ring->maske, 7u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(halter.ring->daten[i], 0.0f);
  EXPECT_EQ(zavren_ring_verfuegbar(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_verworfen(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 0u);

  EXPECT_EQ(zavren_ring_neu(0), nullptr);
  EXPECT_EQ(zavren_ring_neu(12), nullptr);
  // More bytes than an address can count: absent, not a crash.
  EXPECT_EQ(zavren_ring_neu(uint64_t{1} << 62), nullptr);
  zavren_ring_frei(nullptr);
}

struct MischFall {
  const char* name;
  std::vector<PufferListe::Puffer> puffer;
  std::vector<float> erwartet;
};

class ZavrenRingMischen : public ::testing::TestWithParam<MischFall> {};

TEST_P(ZavrenRingMischen, BildetDenMittelwertAllerGezaehltenKanaele) {
  RingHalter halter(1024);
  PufferListe liste(GetParam().puffer);
  zavren_ring_eingabe(halter.ring, liste.liste(), nullptr);
  EXPECT_EQ(allesLesen(halter.ring), GetParam().erwartet);
}

std::vector<float> dreiKanalMittel() {
  // 2-channel buffer of 256 frames (a, -a) + 1-channel buffer of 200 frames
  // of 3: every frame is (a - a + 3) / 3 = 1, and only 200 frames count.
  return std::vector<float>(200, 1.0f);
}

std::vector<float> stereo(std::size_t frames, float a) {
  std::vector<float> v;
  for (std::size_t i = 0; i < frames; ++i) {
    v.push_back(a);
    v.push_back(-a);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, ZavrenRingMischen,
    ::testing::Values(
        MischFall{"stereo_verschachtelt", {{2, {0.5f, -0.5f, 1.0f, 1.0f}}}, {0.0f, 1.0f}},
        MischFall{"stereo_getrennt", {{1, {0.5f, 1.0f}}, {1, {-0.5f, 1.0f}}}, {0.0f, 1.0f}},
        MischFall{"gemischte_puffer_kuerzester_zaehlt",
                  {{2, stereo(256, 0.25f)}, {1, std::vector<float>(200, 3.0f)}},
                  dreiKanalMittel()},
        MischFall{"puffer_ohne_daten_zaehlt_nicht",
                  {{1, {0.2f, 0.4f}}, {4, std::vector<float>(4, 9.0f), true}},
                  {0.2f, 0.4f}},
        MischFall{"puffer_ohne_kanaele_zaehlt_nicht", {{0, {}}, {1, {0.75f}}}, {0.75f}},
        MischFall{"drei_getrennte_kanaele", {{1, {0.5f, 3.0f}}, {1, {1.0f, 3.0f}}, {1, {1.5f, 3.0f}}}, {1.0f, 3.0f}},
        MischFall{"zwei_mono_und_ein_leerer", {{1, {0.5f}}, {2, {}, true}, {1, {1.5f}}}, {1.0f}},
        MischFall{"zweimal_stereo", {{2, {1.0f, 2.0f, 0.0f, 0.0f}}, {2, {3.0f, 2.0f, 4.0f, 8.0f}}}, {2.0f, 3.0f}},
        MischFall{"angebrochener_frame_wird_abgeschnitten", {{2, {1.0f, 1.0f, 0.5f, 0.5f, 7.0f}, false, 18}},
                  {1.0f, 0.5f}},
        // channels * 4 would wrap to 0 in 32 bits: no frame, no crash
        MischFall{"riesige_kanalzahl", {{1u << 30, {1.0f}, false, 4}}, {}},
        MischFall{"keine_puffer", {}, {}},
        MischFall{"weniger_bytes_als_ein_frame", {{2, {1.0f}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZavrenRingEingabe, AbwesendeListeWirdIgnoriert) {
  RingHalter halter(8);
  AudioTimeStamp t = zeitstempel(77);
  zavren_ring_eingabe(halter.ring, nullptr, &t);
  EXPECT_EQ(zavren_ring_verfuegbar(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 0u);
}

TEST(ZavrenRingEingabe, UnbrauchbareEingabeZeichnetKeineZeitAuf) {
  RingHalter halter(8);
  PufferListe leer(std::vector<PufferListe::Puffer>{{2, {1.0f}}});  // fewer bytes than one frame
  AudioTimeStamp t = zeitstempel(77);
  zavren_ring_eingabe(halter.ring, leer.liste(), &t);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_letzte_frames(halter.ring), 0u);
}

TEST(ZavrenRingEingabe, TeilweiseFreierRingSchreibtDieAeltestenUndZaehltDenRest) {
  RingHalter halter(1024);
  PufferListe vorlauf = PufferListe::mono(std::vector<float>(924, 0.1f));
  zavren_ring_eingabe(halter.ring, vorlauf.liste(), nullptr);

  // 512 stereo frames, 100 free slots.
  std::vector<float> links = folge(512, 0.0f, 1.0f);
  PufferListe liste(std::vector<PufferListe::Puffer>{{1, links}, {1, links}});
  AudioTimeStamp t = zeitstempel(5000);
  zavren_ring_eingabe(halter.ring, liste.liste(), &t);

  EXPECT_EQ(zavren_ring_verworfen(halter.ring), 412u);
  EXPECT_EQ(halter.ring->schreibIndex.load(), 1024u);
  EXPECT_EQ(zavren_ring_letzte_frames(halter.ring), 512u);
  std::vector<float> alle = allesLesen(halter.ring);
  EXPECT_EQ(std::vector<float>(alle.begin() + 924, alle.end()), folge(100, 0.0f, 1.0f));
  std::uint64_t bei = 0;
  ASSERT_TRUE(zavren_ring_naechster_verlust(halter.ring, &bei));
  EXPECT_EQ(bei, 1024u) << "the dropped frames belong after the last one written";
  EXPECT_EQ(zavren_ring_verlust_abholen(halter.ring), 412u);
}

TEST(ZavrenRingEingabe, VollerRingSchreibtNichtsZeichnetAberDieZeitAuf) {
  RingHalter halter(16);
  PufferListe voll = PufferListe::mono(std::vector<float>(16, 0.5f));
  zavren_ring_eingabe(halter.ring, voll.liste(), nullptr);

  PufferListe mehr = PufferListe::mono(std::vector<float>(7, 0.9f));
  AudioTimeStamp t = zeitstempel(4242);
  zavren_ring_eingabe(halter.ring, mehr.liste(), &t);
  EXPECT_EQ(halter.ring->schreibIndex.load(), 16u);
  EXPECT_EQ(zavren_ring_verworfen(halter.ring), 7u);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 4242u);
  EXPECT_EQ(zavren_ring_letzte_frames(halter.ring), 7u);
  EXPECT_EQ(allesLesen(halter.ring), std::vector<float>(16, 0.5f));
}

TEST(ZavrenRingEingabe, ErsteHostzeitHaeltDieErsteGueltigeBisZumRuecksetzen) {
  RingHalter halter(64);
  PufferListe liste = PufferListe::mono({0.1f, 0.2f});

  AudioTimeStamp ungueltig = zeitstempel(111, false);
  zavren_ring_eingabe(halter.ring, liste.liste(), &ungueltig);
  EXPECT_EQ(zavren_ring_verfuegbar(halter.ring), 2u) << "samples without host time are still written";
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 0u);

  for (std::uint64_t h : {200u, 300u, 400u}) {
    AudioTimeStamp t = zeitstempel(h);
    zavren_ring_eingabe(halter.ring, liste.liste(), &t);
    EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 200u);
    EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), h);
  }
  zavren_ring_eingabe(halter.ring, liste.liste(), &ungueltig);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 400u);

  zavren_ring_zeiten_ruecksetzen(halter.ring);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 0u);
  EXPECT_EQ(zavren_ring_letzte_frames(halter.ring), 0u);
  AudioTimeStamp neu = zeitstempel(900);
  zavren_ring_eingabe(halter.ring, liste.liste(), &neu);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 900u);
  EXPECT_EQ(zavren_ring_verfuegbar(halter.ring), 12u) << "the counts run on across a reset";
}

// What the consumer finds of the losses: place and count, oldest first.
std::vector<std::pair<std::uint64_t, std::uint64_t>> verlusteAbholen(ZavrenRing* ring) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> aus;
  std::uint64_t bei = 0;
  while (zavren_ring_naechster_verlust(ring, &bei)) aus.emplace_back(bei, zavren_ring_verlust_abholen(ring));
  return aus;
}

TEST(ZavrenRingVerluste, EinVollerRingSammeltAmSelbenOrtNeuerOrtNeuerVerlust) {
  RingHalter halter(16);
  std::vector<float> z(16);
  PufferListe voll = PufferListe::mono(std::vector<float>(16, 0.5f));
  zavren_ring_eingabe(halter.ring, voll.liste(), nullptr);
  EXPECT_TRUE(verlusteAbholen(halter.ring).empty()) << "nothing dropped yet";

  // Two callbacks on the full ring: one loss of 7 + 5 at place 16.
  PufferListe sieben = PufferListe::mono(std::vector<float>(7, 0.9f));
  PufferListe fuenf = PufferListe::mono(std::vector<float>(5, 0.9f));
  zavren_ring_eingabe(halter.ring, sieben.liste(), nullptr);
  zavren_ring_eingabe(halter.ring, fuenf.liste(), nullptr);
  // The reader takes 4; the next callback of 6 writes 4 and drops 2 at 20.
  ASSERT_EQ(zavren_ring_lesen(halter.ring, z.data(), 4), 4u);
  PufferListe sechs = PufferListe::mono(std::vector<float>(6, 0.9f));
  zavren_ring_eingabe(halter.ring, sechs.liste(), nullptr);

  using V = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(verlusteAbholen(halter.ring), (V{{16, 12}, {20, 2}}));
  EXPECT_EQ(zavren_ring_verworfen(halter.ring), 14u) << "the drop count is unchanged by the places";

  // A loss once taken grows no more: a drop at the same place starts anew.
  zavren_ring_eingabe(halter.ring, sechs.liste(), nullptr);
  EXPECT_EQ(verlusteAbholen(halter.ring), (V{{20, 6}}));
}

TEST(ZavrenRingVerluste, SindAlleAufzeichnungenBelegtZaehltDerNeuesteWeiter) {
  RingHalter halter(8);
  std::vector<float> z(8);
  PufferListe voll = PufferListe::mono(std::vector<float>(8, 0.5f));
  PufferListe zwei = PufferListe::mono({0.1f, 0.2f});
  zavren_ring_eingabe(halter.ring, voll.liste(), nullptr);
  // Each round: one sample read, two offered, one dropped at a new place.
  for (std::uint64_t r = 0; r < ZAVREN_RING_VERLUSTE + 3; ++r) {
    ASSERT_EQ(zavren_ring_lesen(halter.ring, z.data(), 1), 1u);
    zavren_ring_eingabe(halter.ring, zwei.liste(), nullptr);
  }
  const auto verluste = verlusteAbholen(halter.ring);
  ASSERT_EQ(verluste.size(), ZAVREN_RING_VERLUSTE);
  EXPECT_EQ(verluste.front(), std::make_pair(std::uint64_t{9}, std::uint64_t{1}));
  // The last record took the three drops that found no room of their own.
  EXPECT_EQ(verluste.back(), std::make_pair(std::uint64_t{8 + ZAVREN_RING_VERLUSTE}, std::uint64_t{4}));
  EXPECT_EQ(zavren_ring_verworfen(halter.ring), ZAVREN_RING_VERLUSTE + 3);
}

TEST(ZavrenRingLesen, UmlaufBeginntBeiSlotNachMaskeUndLiestInReihenfolge) {
  RingHalter halter(8);
  std::vector<float> z(8);
  PufferListe acht = PufferListe::mono(folge(8, 1.0f, 1.0f));
  zavren_ring_eingabe(halter.ring, acht.liste(), nullptr);
  ASSERT_EQ(zavren_ring_lesen(halter.ring, z.data(), 8), 8u);
  PufferListe zwei = PufferListe::mono({20.0f, 21.0f});
  zavren_ring_eingabe(halter.ring, zwei.liste(), nullptr);
  ASSERT_EQ(zavren_ring_lesen(halter.ring, z.data(), 8), 2u);

  // schreibIndex is 10, two past a multiple of the capacity.
  PufferListe fuenf = PufferListe::mono(folge(7, 30.0f, 1.0f));
  zavren_ring_eingabe(halter.ring, fuenf.liste(), nullptr);
  EXPECT_EQ(halter.ring->daten[2], 30.0f);
  EXPECT_EQ(halter.ring->daten[0], 36.0f) << "the run wraps to slot 0";
  // Read in two portions across the wrap.
  ASSERT_EQ(zavren_ring_lesen(halter.ring, z.data(), 3), 3u);
  EXPECT_EQ(std::vector<float>(z.begin(), z.begin() + 3), folge(3, 30.0f, 1.0f));
  EXPECT_EQ(allesLesen(halter.ring), folge(4, 33.0f, 1.0f));
}

TEST(ZavrenRingLesen, LeererRingGibtNullUndAendertNichts) {
  RingHalter halter(8);
  float z[4] = {5, 5, 5, 5};
  EXPECT_EQ(zavren_ring_lesen(halter.ring, z, 4), 0u);
  EXPECT_EQ(halter.ring->leseIndex.load(), 0u);
  EXPECT_EQ(z[0], 5.0f);
  PufferListe liste = PufferListe::mono({1.0f, 2.0f, 3.0f});
  zavren_ring_eingabe(halter.ring, liste.liste(), nullptr);
  EXPECT_EQ(zavren_ring_lesen(halter.ring, z, 0), 0u);
  EXPECT_EQ(zavren_ring_lesen(halter.ring, z, 2), 2u);
  EXPECT_EQ(halter.ring->leseIndex.load(), 2u);
}

}  // namespace
}  // namespace zavren
