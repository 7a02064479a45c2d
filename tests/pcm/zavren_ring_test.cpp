// The ring on one thread: mixing, dropping on a full ring, host times,
// keeping time by the device's sample time, wrapping, and reading.
#include "pcm/zavren_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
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

// ---- keeping time by the sample time ------------------------------------------

// The stream as the consumer makes it: the samples in order, every loss
// filled with as much silence at its place.
std::vector<float> zeitleiste(ZavrenRing* ring) {
  std::vector<float> aus;
  for (;;) {
    const std::uint64_t gelesen = ring->leseIndex.load();
    std::uint64_t bei = 0;
    const bool verlust = zavren_ring_naechster_verlust(ring, &bei);
    if (verlust && bei <= gelesen) {
      aus.insert(aus.end(), zavren_ring_verlust_abholen(ring), 0.0f);
      continue;
    }
    std::vector<float> z(zavren_ring_verfuegbar(ring));
    if (verlust && bei - gelesen < z.size()) z.resize(bei - gelesen);
    if (z.empty()) return aus;
    zavren_ring_lesen(ring, z.data(), z.size());
    aus.insert(aus.end(), z.begin(), z.end());
  }
}

// One callback: two mono buffers (one per channel) whose frame at sample
// time t carries t + 1, so a stream that keeps time holds t + 1 at index t.
struct Aufruf {
  enum Art { normal, ohneListe, ohnePuffer, ohneDaten, nullKanaele };
  std::uint64_t beginn;
  bool sampleZeit = true;  // kAudioTimeStampSampleTimeValid
  Art art = normal;
  std::uint32_t links = 4, rechts = 4;  // frames per buffer
  std::int64_t linksBytes = -1;         // -1: whole frames
};

void eingeben(ZavrenRing* ring, const Aufruf& a, std::uint64_t hostzeit) {
  auto puffer = [&](std::uint32_t frames, std::int64_t bytes) {
    return PufferListe::Puffer{a.art == Aufruf::nullKanaele ? 0u : 1u,
                               folge(frames, static_cast<float>(a.beginn + 1), 1.0f), a.art == Aufruf::ohneDaten,
                               bytes};
  };
  std::vector<PufferListe::Puffer> liste;
  if (a.art != Aufruf::ohnePuffer) liste = {puffer(a.links, a.linksBytes), puffer(a.rechts, -1)};
  PufferListe pl(std::move(liste));
  AudioTimeStamp t{};
  t.mHostTime = hostzeit;
  t.mSampleTime = static_cast<double>(a.beginn);
  t.mFlags = kAudioTimeStampHostTimeValid |
             (a.sampleZeit ? static_cast<std::uint32_t>(kAudioTimeStampSampleTimeValid) : 0u);
  zavren_ring_eingabe(ring, a.art == Aufruf::ohneListe ? nullptr : pl.liste(), &t);
}

std::vector<float> zaehlen(std::uint64_t von, std::size_t n) { return folge(n, static_cast<float>(von + 1), 1.0f); }
std::vector<float> verbinden(std::initializer_list<std::vector<float>> teile) {
  std::vector<float> v;
  for (const auto& t : teile) v.insert(v.end(), t.begin(), t.end());
  return v;
}
const std::vector<float> kStille4(4, 0.0f);

struct ZeitFall {
  const char* name;
  std::vector<Aufruf> aufrufe;
  std::vector<float> erwartet;
};

class ZavrenRingZeit : public ::testing::TestWithParam<ZeitFall> {};

// The consumer reads after every callback, as the pump does; silence filled
// in for lost time is not an overflow.
TEST_P(ZavrenRingZeit, DerStromHaeltDieZeitDesGeraets) {
  RingHalter halter(1024);
  std::vector<float> strom;
  std::uint64_t hostzeit = 1000;
  for (const Aufruf& a : GetParam().aufrufe) {
    eingeben(halter.ring, a, hostzeit++);
    const auto teil = zeitleiste(halter.ring);
    strom.insert(strom.end(), teil.begin(), teil.end());
  }
  EXPECT_EQ(strom, GetParam().erwartet);
  EXPECT_EQ(zavren_ring_verworfen(halter.ring), 0u);
}

using A = Aufruf;
INSTANTIATE_TEST_SUITE_P(
    Faelle, ZavrenRingZeit,
    ::testing::Values(
        ZeitFall{"ohne_liste", {{0}, {4, true, A::ohneListe}, {8}}, verbinden({zaehlen(0, 4), kStille4, zaehlen(8, 4)})},
        ZeitFall{"ohne_puffer", {{0}, {4, true, A::ohnePuffer}, {8}}, verbinden({zaehlen(0, 4), kStille4, zaehlen(8, 4)})},
        ZeitFall{"ohne_daten", {{0}, {4, true, A::ohneDaten}, {8}}, verbinden({zaehlen(0, 4), kStille4, zaehlen(8, 4)})},
        ZeitFall{"null_kanaele", {{0}, {4, true, A::nullKanaele}, {8}}, verbinden({zaehlen(0, 4), kStille4, zaehlen(8, 4)})},
        ZeitFall{"erster_aufruf_leer", {{0, true, A::ohneListe}, {4}}, verbinden({kStille4, zaehlen(4, 4)})},
        ZeitFall{"sample_zeit_springt", {{0}, {10}}, verbinden({zaehlen(0, 4), std::vector<float>(6, 0.0f), zaehlen(10, 4)})},
        // Behind the count: a restarted clock; from there the count goes on.
        ZeitFall{"sample_zeit_rueckwaerts", {{8}, {2}, {6}, {12}},
                 verbinden({zaehlen(8, 4), zaehlen(2, 8), std::vector<float>(2, 0.0f), zaehlen(12, 4)})},
        // More than a whole ring ahead: no flood of silence.
        ZeitFall{"sample_zeit_weiter_als_der_ring", {{0}, {2000}, {2004}}, verbinden({zaehlen(0, 4), zaehlen(2000, 8)})},
        // Nothing tells what the empty call covered: ignored, as is a
        // count without the flag.
        ZeitFall{"ohne_sample_zeit", {{0, false}, {4, false, A::ohneListe}, {8, false}},
                 verbinden({zaehlen(0, 4), zaehlen(8, 4)})},
        // The left buffer lacks its last 2 frames (and has 3 bytes of a
        // broken frame): they count as silence in the left channel once the
        // next call shows that the call covered 4 frames.
        ZeitFall{"erster_puffer_kuerzer", {{0, true, A::normal, 2, 4, 11}, {4}},
                 verbinden({{1.0f, 2.0f, 1.5f, 2.0f}, zaehlen(4, 4)})},
        ZeitFall{"erster_puffer_kuerzer_dann_leer", {{0, true, A::normal, 2, 4}, {4, true, A::ohneDaten}, {8}},
                 verbinden({{1.0f, 2.0f, 1.5f, 2.0f}, kStille4, zaehlen(8, 4)})},
        // The longer buffer carries more than the call covered: not taken.
        ZeitFall{"erster_puffer_laenger", {{0, true, A::normal, 7, 4}, {4}}, zaehlen(0, 8)},
        // A buffer with data but less than one frame adds silence throughout.
        ZeitFall{"ein_puffer_ohne_ganzen_frame", {{0, true, A::normal, 1, 4, 3}, {4}}, verbinden({{0.5f, 1.0f, 1.5f, 2.0f}, zaehlen(4, 4)})},
        // Without a sample time only the frames every buffer has count.
        ZeitFall{"ungleich_ohne_sample_zeit", {{0, false, A::normal, 2, 4}, {4, false}},
                 verbinden({zaehlen(0, 2), zaehlen(4, 4)})}),
    [](const auto& info) { return std::string(info.param.name); });

// A call without usable data but with a sample time counts as a call of 0
// frames at its start: the stream reaches that far, which is where the gap
// of a rebuild then begins.
TEST(ZavrenRingZeit, LeererAufrufZeichnetSeinenBeginnAuf) {
  RingHalter halter(64);
  eingeben(halter.ring, {0, true, Aufruf::ohneListe}, 500);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 500u) << "the stream of this session starts there";
  eingeben(halter.ring, {4}, 600);
  eingeben(halter.ring, {8, true, Aufruf::ohneDaten}, 700);
  EXPECT_EQ(zavren_ring_erste_hostzeit(halter.ring), 500u);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 700u);
  EXPECT_EQ(zavren_ring_letzte_frames(halter.ring), 0u);
  eingeben(halter.ring, {12, false, Aufruf::ohneDaten}, 800);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(halter.ring), 700u) << "without a sample time it is ignored";
}

// Between sessions the count starts anew: the new device's sample time is
// its own, and what the old session held back goes with the gap.
TEST(ZavrenRingZeit, RuecksetzenBeginntDieZaehlungNeu) {
  RingHalter halter(1024);
  eingeben(halter.ring, {96, true, Aufruf::normal, 2, 4}, 1);
  EXPECT_EQ(zavren_ring_letzte_frames(halter.ring), 2u) << "the stream ends where the frames held back begin";
  zavren_ring_zeiten_ruecksetzen(halter.ring);
  // Counted on, this would confirm the 2 frames held back and fill 100.
  eingeben(halter.ring, {200}, 2);
  eingeben(halter.ring, {204}, 3);
  EXPECT_EQ(zeitleiste(halter.ring), verbinden({zaehlen(96, 2), zaehlen(200, 8)}));
}

// Frames past the shortest buffer are held back only where there is room;
// those that found none are missing when the next call shows they were due.
TEST(ZavrenRingZeit, ZurueckgehalteneFramesNurMitPlatz) {
  RingHalter halter(8);
  eingeben(halter.ring, {0, true, Aufruf::normal, 6, 6}, 1);
  eingeben(halter.ring, {6, true, Aufruf::normal, 2, 4}, 2);  // 2 frames fit, 2 held back find no room
  EXPECT_EQ(zavren_ring_verworfen(halter.ring), 0u);
  EXPECT_EQ(zeitleiste(halter.ring), zaehlen(0, 8));
  eingeben(halter.ring, {10}, 3);
  EXPECT_EQ(zeitleiste(halter.ring), verbinden({{0.0f, 0.0f}, zaehlen(10, 4)}));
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
