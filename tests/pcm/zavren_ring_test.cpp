// The ring on one thread: mixing, dropping on a full ring, host times,
// wrapping, and reading.
#include "pcm/zavren_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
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
