// Resolving a process to the application a user recognises, through a
// stand-in process table.
#include "coreaudio/app_herkunft.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "coreaudio/plattform_attrappe.h"

namespace zavren::test {
namespace {

// Activation policies handed to app(). With kZubehoer an application still counts as visible; with
// kVerboten it does not.
constexpr int kZubehoer = 1;
constexpr int kVerboten = NSApplicationActivationPolicyProhibited;

// Expected results. app() is for a process resolved to an application; ohneApp() is for one left
// without one, carrying only the display name.
AppHerkunft app(pid_t pid, std::string bundle, std::string name) { return {pid, std::move(bundle), std::move(name)}; }
AppHerkunft ohneApp(std::string name) { return {std::nullopt, std::nullopt, std::move(name)}; }

// The base is what stands before the first '.helper' in any letter case, kept in its own letters,
// so 'a.helper.b.helper' gives 'a'. Without the dot, as in 'examplehelper', or with an empty base,
// the result is nullopt.
TEST(BundleOhneHelper, SchneidetVorDemErstenHelperOhneGrossKlein) {
  struct Fall {
    std::string bundle;
    std::optional<std::string> basis;
  };
  const Fall faelle[] = {
      {"com.example.Anruf.helper", "com.example.Anruf"},
      {"com.example.Anruf.helper.Renderer", "com.example.Anruf"},
      {"com.Example.Anruf.Helper", "com.Example.Anruf"},
      {"com.example.anruf.HeLpEr (GPU)", "com.example.anruf"},
      {"a.helper.b.helper", "a"},
      {"Grüße.Helper", "Grüße"},
      {".helper", std::nullopt},
      {".helper.com.example", std::nullopt},
      {".Helper", std::nullopt},
      {"com.example.Anruf", std::nullopt},
      {"com.examplehelper", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(bundleOhneHelper(f.bundle), f.basis) << f.bundle;
}

using AppHerkunftTest = PlattformTest;

// Each accessor returns the table's entry, or nullopt for a pid the table lacks. sichtbareApp
// needs an application with a bundle identifier and a policy other than kVerboten.
TEST_F(AppHerkunftTest, BausteineFragenDieProzesstabelle) {
  identitaet_->eltern[600] = 42;
  identitaet_->pfade[600] = "/usr/bin/anruf";
  identitaet_->namen[600] = "anruf";
  EXPECT_EQ(elternPID(*identitaet_, 600), 42);
  EXPECT_EQ(ausfuehrbarerPfad(*identitaet_, 600), "/usr/bin/anruf");
  EXPECT_EQ(prozessName(*identitaet_, 600), "anruf");
  EXPECT_EQ(elternPID(*identitaet_, 601), std::nullopt);
  EXPECT_EQ(ausfuehrbarerPfad(*identitaet_, 601), std::nullopt);
  EXPECT_EQ(prozessName(*identitaet_, 601), std::nullopt);

  identitaet_->app(500, "com.example.Regulaer", "Regulär");
  identitaet_->app(501, "com.example.Zubehoer", "Zubehör", kZubehoer);
  identitaet_->app(502, "com.example.Agent", "Agent", kVerboten);
  identitaet_->app(503, std::nullopt, "Ohne Kennung");
  identitaet_->app(1, "org.init", "init");
  EXPECT_TRUE(sichtbareApp(*identitaet_, 500));
  EXPECT_TRUE(sichtbareApp(*identitaet_, 501));
  EXPECT_FALSE(sichtbareApp(*identitaet_, 502));
  EXPECT_FALSE(sichtbareApp(*identitaet_, 503));
  EXPECT_FALSE(sichtbareApp(*identitaet_, 504));
  EXPECT_FALSE(sichtbareApp(*identitaet_, 1));
  EXPECT_FALSE(sichtbareApp(*identitaet_, 0));
  // Neither 0 nor 1 is among the recorded application queries: both are refused before the table
  // is asked, although pid 1 has an entry.
  const auto gefragt = identitaet_->appAbfragen();
  EXPECT_EQ(std::count(gefragt.begin(), gefragt.end(), 1), 0);  // never asked below 2
  EXPECT_EQ(std::count(gefragt.begin(), gefragt.end(), 0), 0);
}

// The process's own visible application comes first, then its responsible process if that is a
// visible application. 601's responsible 520 is prohibited, so the given bundle becomes the name.
// For 602 the responsible pid 1 is skipped, and the parent walk reaches 510.
TEST_F(AppHerkunftTest, AppSelbstUndVerantwortlicherProzess) {
  identitaet_->app(500, "com.example.Anruf", "Anruf");
  identitaet_->app(510, "com.example.Zubehoer", "Zubehör", kZubehoer);
  identitaet_->app(520, "com.example.Agent", "Agent", kVerboten);
  identitaet_->verantwortliche[600] = 500;  // a service working for 500
  identitaet_->verantwortliche[601] = 520;  // responsible one not visible
  identitaet_->verantwortliche[602] = 1;    // below 2
  identitaet_->eltern[602] = 510;           // ... but the walk still finds its parent

  EXPECT_EQ(appHerkunft(*identitaet_, 500, "com.example.Anruf"), app(500, "com.example.Anruf", "Anruf"));
  EXPECT_EQ(appHerkunft(*identitaet_, 510, std::nullopt), app(510, "com.example.Zubehoer", "Zubehör"));
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.dienst"), app(500, "com.example.Anruf", "Anruf"));
  EXPECT_EQ(appHerkunft(*identitaet_, 601, "com.example.dienst"), ohneApp("com.example.dienst"));
  EXPECT_EQ(appHerkunft(*identitaet_, 602, std::nullopt), app(510, "com.example.Zubehoer", "Zubehör"));
  // Five resolutions, one search: the counter counts searches for the function, not calls through
  // it.
  EXPECT_EQ(identitaet_->verantwortlichkeitGesucht, 1);  // looked up once, on first use
}

// Without the function, resolution goes on with the parent walk, so 600 reaches 500 as its parent.
// 601 has no entries and is named by its pid. The search is still counted once.
TEST_F(AppHerkunftTest, OhneVerantwortlichkeitsFunktionGehtEsWeiter) {
  identitaet_->hatVerantwortlichkeit = false;
  identitaet_->app(500, "com.example.Anruf", "Anruf");
  identitaet_->verantwortliche[600] = 500;
  identitaet_->eltern[600] = 500;
  EXPECT_EQ(appHerkunft(*identitaet_, 600, std::nullopt), app(500, "com.example.Anruf", "Anruf"));
  EXPECT_EQ(appHerkunft(*identitaet_, 601, std::nullopt), ohneApp("601"));
  EXPECT_EQ(identitaet_->verantwortlichkeitGesucht, 1);
}

// The responsible 800 is no application and is skipped. The walk starts at 600, whose parent 1
// ends it, so 800's parent 900 is never reached.
TEST_F(AppHerkunftTest, DieVorfahrenBeginnenBeimProzessNichtBeimVerantwortlichen) {
  identitaet_->verantwortliche[600] = 800;
  identitaet_->eltern[800] = 900;
  identitaet_->app(900, "com.example.Grosseltern", "Großeltern");
  identitaet_->eltern[600] = 1;
  EXPECT_EQ(appHerkunft(*identitaet_, 600, std::nullopt), ohneApp("600"));
}

// A chain 1000 → 1001 → … whose only application sits `tiefe` levels up.
TEST_F(AppHerkunftTest, VorfahrenHoechstensZwoelfEbenen) {
  // Depth 12 means pids 1000 to 1011 point one up and 1012 is the application, twelve steps away.
  // At depth 13 the application lies one step beyond the limit. Each depth gets a fresh table.
  for (int tiefe : {1, 12, 13}) {
    SCOPED_TRACE(tiefe);
    identitaet_ = std::make_shared<IdentitaetAttrappe>();
    installieren();
    for (pid_t p = 1000; p < 1000 + tiefe; ++p) identitaet_->eltern[p] = p + 1;
    identitaet_->eltern[1000 + tiefe] = 1;
    identitaet_->app(1000 + tiefe, "com.example.Wurzel", "Wurzel");
    auto h = appHerkunft(*identitaet_, 1000, std::nullopt);
    if (tiefe <= 12)
      EXPECT_EQ(h, app(1000 + tiefe, "com.example.Wurzel", "Wurzel"));
    else
      EXPECT_EQ(h, ohneApp("1000"));
  }
}

// Parent 1 is not taken as an application, and 0 or a self-reference end the walk. The two-pid
// loop runs until the step limit. With no bundle or process name given, each case is named by its
// pid.
TEST_F(AppHerkunftTest, WegEndetBeiEinsNullUndSichSelbst) {
  identitaet_->app(1, "org.init", "init");
  identitaet_->eltern[600] = 1;
  identitaet_->eltern[601] = 0;
  identitaet_->eltern[602] = 602;  // a table that points at itself
  identitaet_->eltern[603] = 604;  // a loop of two ends after 12 steps
  identitaet_->eltern[604] = 603;
  for (pid_t pid : {600, 601, 602, 603}) EXPECT_EQ(appHerkunft(*identitaet_, pid, std::nullopt), ohneApp(std::to_string(pid)));

  // pid 0 and 1 themselves: never resolved as applications, whatever the
  // table says; the name still comes from the application service.
  EXPECT_EQ(appHerkunft(*identitaet_, 1, std::nullopt), ohneApp("init"));
  EXPECT_EQ(appHerkunft(*identitaet_, 0, std::nullopt), ohneApp("0"));
}

// A helper bundle is cut to its base, which is looked up by bundle identifier exactly as spelled.
// Each lookup is recorded in order, one per call with a non-empty base.
TEST_F(AppHerkunftTest, HelperBundleFuehrtZurApp) {
  identitaet_->app(500, "com.example.Anruf", "Anruf");
  identitaet_->app(520, "com.example.Agent", "Agent", kVerboten);
  identitaet_->eltern[600] = 1;  // started by init: the walk ends at once

  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.Anruf.helper.Renderer"), app(500, "com.example.Anruf", "Anruf"));
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.Anruf.Helper"), app(500, "com.example.Anruf", "Anruf"));
  // The base keeps its letters: no application has this spelling.
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "COM.EXAMPLE.ANRUF.HELPER"), ohneApp("COM.EXAMPLE.ANRUF.HELPER"));
  // Visibility is not asked in this step.
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.Agent.helper"), app(520, "com.example.Agent", "Agent"));
  // A base that matches no application leaves the full given bundle as the name.
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.Fremd.helper"), ohneApp("com.example.Fremd.helper"));

  const std::vector<std::string> gefragt = {"com.example.Anruf", "com.example.Anruf", "COM.EXAMPLE.ANRUF",
                                            "com.example.Agent", "com.example.Fremd"};
  EXPECT_EQ(identitaet_->bundleAbfragen(), gefragt);

  // An empty base asks nothing.
  EXPECT_EQ(appHerkunft(*identitaet_, 600, ".helper.com.example.Anruf"), ohneApp(".helper.com.example.Anruf"));
  EXPECT_EQ(identitaet_->bundleAbfragen().size(), gefragt.size());
}

// A prohibited application names only the process it belongs to. As responsible process (601) or
// parent (602) it is passed over, and the pid becomes the name.
TEST_F(AppHerkunftTest, VerbotenePolitikNurFuerDenNamen) {
  identitaet_->app(600, "com.example.Agent", "Hintergrund", kVerboten);
  identitaet_->verantwortliche[601] = 600;
  identitaet_->eltern[602] = 600;
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.Agent"), ohneApp("Hintergrund"));
  EXPECT_EQ(appHerkunft(*identitaet_, 601, std::nullopt), ohneApp("601"));
  EXPECT_EQ(appHerkunft(*identitaet_, 602, std::nullopt), ohneApp("602"));
}

// Naming order on pid 600. A resolved application gives its name, or its bundle identifier when
// the name is missing or empty. Without one, the order is the entry's own name, then the given
// bundle, then a non-empty process name, then the pid.
TEST_F(AppHerkunftTest, NamensKette) {
  struct Fall {
    const char* name;
    std::optional<LaufendeApp> eigeneApp;
    std::optional<std::string> bundle;
    std::optional<std::string> prozessname;
    AppHerkunft erwartet;
  };
  const Fall faelle[] = {
      // Resolved application: its display name, else its identifier.
      {"App mit Namen", LaufendeApp{600, "com.a", "A", 0}, "com.x", "a", app(600, "com.a", "A")},
      {"App ohne Namen", LaufendeApp{600, "com.a", std::nullopt, 0}, "com.x", "a", app(600, "com.a", "com.a")},
      {"App mit leerem Namen", LaufendeApp{600, "com.a", "", 0}, "com.x", "a", app(600, "com.a", "com.a")},
      // No application: the invisible one's name, the bundle, the process
      // name, the pid.
      {"unsichtbar mit Namen", LaufendeApp{600, std::nullopt, "Unsichtbar", 0}, "com.x", "a", ohneApp("Unsichtbar")},
      {"unsichtbar ohne Namen", LaufendeApp{600, std::nullopt, std::nullopt, 0}, "com.x", "a", ohneApp("com.x")},
      {"nur Bundle", std::nullopt, "com.x", "a", ohneApp("com.x")},
      {"nur Prozessname", std::nullopt, std::nullopt, "coreaudiod", ohneApp("coreaudiod")},
      {"leerer Prozessname", std::nullopt, std::nullopt, "", ohneApp("600")},
      {"nichts", std::nullopt, std::nullopt, std::nullopt, ohneApp("600")},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // A fresh table per case, so entries from the case before do not carry over.
    identitaet_ = std::make_shared<IdentitaetAttrappe>();
    installieren();
    if (f.eigeneApp) identitaet_->apps[600] = *f.eigeneApp;
    if (f.prozessname) identitaet_->namen[600] = *f.prozessname;
    EXPECT_EQ(appHerkunft(*identitaet_, 600, f.bundle), f.erwartet);
  }
}

// The application at 500 is also prohibited, yet the helper bundle reaches it, since visibility is
// not asked on that path.
TEST_F(AppHerkunftTest, GefundeneAppOhneNamenHeisstNachIhrerKennung) {
  // Found through its helper bundle, an application without display name
  // falls back like any other.
  identitaet_->app(500, "com.example.Anruf", std::nullopt, kVerboten);
  EXPECT_EQ(appHerkunft(*identitaet_, 600, "com.example.Anruf.helper"), app(500, "com.example.Anruf", "com.example.Anruf"));
}

}  // namespace
}  // namespace zavren::test
