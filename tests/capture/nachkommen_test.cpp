// `capture --ignoriere-pid` through the real binary on the simulated audio
// system: an ignored pid takes its descendants along, those that play when
// the capture starts and those that start later (tests/capture/szenarien/
// nachkommen.json), while everything else stays in the recording.
#include <gtest/gtest.h>

#include "capture/capture_lauf.h"

namespace zavren::test {
namespace {

constexpr double kNachkommenPegel = 0.15;  // every tone of the scenario

struct NachkommenFall {
  const char* name;
  std::vector<std::string> argumente;
  std::vector<double> frueh;  // heard before the late child starts (1 s after the first sample)
  std::vector<double> spaet;  // heard after the late child started (and after a rebuild, if any)
  bool umbau;                 // the late child must be left out: a rebuild "ausschluss"
};

TEST(CaptureNachkommen, IgnoriertePidNimmtIhreNachkommenMit) {
  // 440 Hz plays from an unrelated process, 660 from the host (4200), 1000
  // from its child, 1500 from its grandchild, 2000 from a child started 1 s
  // after the first sample, 2500 from a process whose parent chain loops. The
  // scenario counts from the first sample, so the output's first second is
  // the same stretch of the scenario however slowly the tool started.
  const NachkommenFall faelle[] = {
      {"ohne Ausschluss", {}, {440, 660, 1000, 1500, 2500}, {440, 660, 1000, 1500, 2000, 2500}, false},
      {"Gastgeber", {"--ignoriere-pid", "4200"}, {440, 2500}, {440, 2500}, true},
      {"Kind", {"--ignoriere-pid", "4201"}, {440, 660, 2500}, {440, 660, 2000, 2500}, false},
      {"pid 1", {"--ignoriere-pid", "1"}, {440, 660, 1000, 1500, 2500}, {440, 660, 1000, 1500, 2000, 2500}, false},
  };
  const double alle[] = {440, 660, 1000, 1500, 2000, 2500};

  // All at once: each waits for the first exclusion check, 2 s in.
  std::vector<std::unique_ptr<Szenario>> szenarien;
  std::vector<std::unique_ptr<CaptureLauf>> laeufe;
  for (const NachkommenFall& fall : faelle) {
    szenarien.push_back(std::make_unique<Szenario>("nachkommen.json"));
    laeufe.push_back(std::make_unique<CaptureLauf>(*szenarien.back(), CaptureOptionen{fall.argumente, {}, 16000}));
  }

  for (size_t i = 0; i < laeufe.size(); ++i) {
    const NachkommenFall& fall = faelle[i];
    CaptureLauf& lauf = *laeufe[i];
    SCOPED_TRACE(fall.name);
    ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
    const auto erstesMs = lauf.ereignisse("bereit")[0]["erstes_sample_ms"].get<std::int64_t>();

    // The late window: after the rebuild's splice when one is due, else
    // past the first exclusion check (which must then find nothing new).
    double spaetAb = 2.5;
    if (fall.umbau) {
      ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut")) << lauf.prozess().fehlerAusgabe();
      const auto neu = lauf.ereignisse("neu_aufgebaut")[0];
      EXPECT_EQ(neu["grund"], "ausschluss");
      spaetAb = static_cast<double>(neu["erstes_sample_ms"].get<std::int64_t>() - erstesMs) / 1000.0 + 0.2;
    }
    ASSERT_TRUE(lauf.warteAufAudio(spaetAb + 0.9)) << lauf.prozess().fehlerAusgabe();
    EXPECT_EQ(lauf.beenden(), 0) << lauf.prozess().fehlerAusgabe();
    EXPECT_EQ(lauf.ereignisse("neu_aufgebaut").size(), fall.umbau ? 1u : 0u) << lauf.prozess().fehlerAusgabe();
    EXPECT_TRUE(lauf.ereignisse("warnung").empty()) << lauf.prozess().fehlerAusgabe();

    const auto s = samples(lauf.prozess().ausgabe());
    const struct {
      const char* name;
      double von, bis;
      const std::vector<double>& gehoert;
    } fenster[] = {{"früh", 0.1, 0.7, fall.frueh}, {"spät", spaetAb, spaetAb + 0.8, fall.spaet}};
    for (const auto& f : fenster) {
      for (double frequenz : alle) {
        SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(static_cast<int>(frequenz)) + " Hz");
        const double p = pegel(s, static_cast<size_t>(f.von * 16000), static_cast<size_t>(f.bis * 16000), frequenz,
                               16000);
        if (std::find(f.gehoert.begin(), f.gehoert.end(), frequenz) != f.gehoert.end())
          EXPECT_NEAR(p, kNachkommenPegel, 0.015);
        else
          EXPECT_LT(p, 0.001);
      }
    }
  }
}

}  // namespace
}  // namespace zavren::test
