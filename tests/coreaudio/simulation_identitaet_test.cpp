// Process identity (from a scenario's table and natively from /proc), the
// "no audio system" backend, and which platform a process gets from
// ZAVREN_AUDIO_SIMULATION.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "plattform/keins/keine_hal.h"
#include "plattform/linux/proc_identitaet.h"
#include "plattform/simulation/simulierte_identitaet.h"
#include "plattform/simulation/szenario_leser.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

// Apps launch and quit: the table follows scenario time. A pid taken over
// by another process answers with the new entry, in the old one's place in
// table order; the responsibility function fetched before sees the change.
TEST(SimulationIdentitaetTest, ProzesstabelleImZeitverlauf) {
  auto s = szenarioAusJSON(R"({
    "prozesstabelle": [
      {"pid": 600, "app": {"bundle": "com.alt", "name": "Alt"}},
      {"pid": 700, "eltern": 600, "name": "helfer", "verantwortlich": 600},
      {"pid": 800, "app": {"bundle": "com.neu", "name": "Zweite"}}
    ],
    "zeitplan": [
      {"ms": 100, "aktion": "prozess_endet", "pid": 700},
      {"ms": 200, "aktion": "prozess_startet", "eintrag": {"pid": 601, "app": {"bundle": "com.neu", "name": "Neu"}}},
      {"ms": 200, "aktion": "prozess_startet", "eintrag": {"pid": 700, "eltern": 601, "verantwortlich": 601}},
      {"ms": 300, "aktion": "prozess_startet", "eintrag": {"pid": 600, "eltern": 1, "name": "andere"}}
    ]
  })", "zeit.json");
  ASSERT_TRUE(s) << s.fehler().description();
  std::int64_t jetzt = 0;
  // The clock lambda captures `jetzt` by reference, so each later assignment to `jetzt` moves the
  // scenario time this identity sees, in milliseconds.
  SimulierteIdentitaet id(*s, [&jetzt] { return jetzt; });
  // The function is fetched once, before any time step. The checks below only pass if it reads the
  // table as of each call's time, not a copy from when it was taken.
  auto verantwortlich = id.responsibility_get_pid_responsible_for_pid();
  ASSERT_TRUE(verantwortlich);

  EXPECT_EQ(id.proc_pidinfo_ppid(700), 600);
  EXPECT_EQ(verantwortlich(700), 600);
  jetzt = 150;
  // At 150 ms pid 700 has ended (its end is scheduled at 100 ms), so it has no parent and no one
  // responsible for it.
  EXPECT_FALSE(id.proc_pidinfo_ppid(700));
  EXPECT_EQ(verantwortlich(700), -1);
  jetzt = 200;
  EXPECT_EQ(id.proc_pidinfo_ppid(700), 601);
  EXPECT_EQ(verantwortlich(700), 601);
  // The restarted pid 700 entry has neither a name nor a path, so no name can be given for it.
  EXPECT_FALSE(id.proc_name(700));
  // 800 comes first because it is in the initial table; 601 only starts at 200 ms.
  auto apps = id.runningApplicationsWithBundleIdentifier("com.neu");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].processIdentifier, 800);  // the new process joins the end
  EXPECT_EQ(apps[1].processIdentifier, 601);
  jetzt = 300;
  // pid 600 now belongs to a process without an application.
  EXPECT_FALSE(id.runningApplicationWithProcessIdentifier(600));
  // At 300 ms pid 600 is started again as a plain process named "andere". Its old app entry no
  // longer answers, so "com.alt" has no running applications.
  EXPECT_EQ(id.proc_name(600), "andere");
  EXPECT_TRUE(id.runningApplicationsWithBundleIdentifier("com.alt").empty());

  // Without a clock the table stays as it is at time 0.
  SimulierteIdentitaet stehend(*s);
  // Built without a clock, this identity still reports pid 700's parent as 600, the value it has
  // before the 100 ms end.
  EXPECT_EQ(stehend.proc_pidinfo_ppid(700), 600);
}

TEST(SimulationIdentitaetTest, AntwortenAusDerProzesstabelle) {
  Szenario s;
  // The fields are given in the order pid, parent, path, name, responsible pid and app. An app
  // entry holds bundle, name and activation policy.
  s.prozesstabelle = {
      TabellenProzess{700, std::nullopt, "/Apps/Browser.app/Contents/MacOS/Browser", std::nullopt, std::nullopt,
                      AppEintrag{"com.beispiel.browser", "Browser", 0}},
      TabellenProzess{701, 700, std::nullopt, "zweites", 555, AppEintrag{"com.beispiel.browser", std::nullopt, 2}},
      TabellenProzess{702, std::nullopt, "/", std::nullopt, std::nullopt, std::nullopt},
  };
  SimulierteIdentitaet id(s);

  // Pid 700 has no parent in its entry, so parent 1 is reported.
  EXPECT_EQ(id.proc_pidinfo_ppid(700), 1);  // default parent
  EXPECT_EQ(id.proc_pidinfo_ppid(701), 700);
  EXPECT_EQ(id.proc_pidpath(700), "/Apps/Browser.app/Contents/MacOS/Browser");
  EXPECT_EQ(id.proc_name(700), "Browser");  // from the path
  EXPECT_EQ(id.proc_name(701), "zweites");
  // The path "/" has no last component, so no name can be taken from it; pid 702 has no explicit
  // name either.
  EXPECT_FALSE(id.proc_name(702));          // a path without a last part
  EXPECT_FALSE(id.proc_pidpath(701));
  EXPECT_FALSE(id.proc_pidinfo_ppid(4242));  // not in the table: nothing
  EXPECT_FALSE(id.proc_pidpath(4242));

  auto app = id.runningApplicationWithProcessIdentifier(701);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processIdentifier, 701);
  EXPECT_EQ(app->activationPolicy, 2);
  EXPECT_FALSE(app->localizedName);
  EXPECT_FALSE(id.runningApplicationWithProcessIdentifier(702));
  auto apps = id.runningApplicationsWithBundleIdentifier("com.beispiel.browser");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].processIdentifier, 700);  // table order
  EXPECT_TRUE(id.runningApplicationsWithBundleIdentifier("com.beispiel").empty());

  auto verantwortlich = id.responsibility_get_pid_responsible_for_pid();
  ASSERT_TRUE(verantwortlich);
  EXPECT_EQ(verantwortlich(701), 555);
  // Pid 700 has no responsible pid, so it is responsible for itself. Pid 4242 is not in the table
  // at all, so it gets -1.
  EXPECT_EQ(verantwortlich(700), 700);
  EXPECT_EQ(verantwortlich(4242), -1);

  s.verantwortungVorhanden = false;
  // With responsibility switched off, the accessor returns an empty function rather than one that
  // answers -1.
  EXPECT_FALSE(SimulierteIdentitaet(s).responsibility_get_pid_responsible_for_pid());
}

TEST(SimulationIdentitaetTest, EigenePIDKommtAusDemEchtenSystem) {
  const pid_t ich = ::getpid();
  Szenario s;
  SimulierteIdentitaet echt(s);
  // With an empty table, the test's own pid is answered from the real system. It has no
  // application, and it is responsible for itself.
  EXPECT_EQ(echt.proc_pidinfo_ppid(ich), ::getppid());
  EXPECT_EQ(echt.proc_pidpath(ich), procPfad(ich));
  EXPECT_TRUE(echt.proc_pidpath(ich));
  EXPECT_EQ(echt.proc_name(ich), procName(ich));
  EXPECT_FALSE(echt.runningApplicationWithProcessIdentifier(ich));
  EXPECT_EQ(echt.responsibility_get_pid_responsible_for_pid()(ich), ich);

  // An entry for the own pid wins field by field.
  s.prozesstabelle = {TabellenProzess{ich, std::nullopt, "/anders", std::nullopt, std::nullopt,
                                      AppEintrag{"com.beispiel.ich", "Ich", 0}}};
  SimulierteIdentitaet ueberschrieben(s);
  EXPECT_EQ(ueberschrieben.proc_pidpath(ich), "/anders");
  // The entry gives no parent, so the real parent is still reported.
  EXPECT_EQ(ueberschrieben.proc_pidinfo_ppid(ich), ::getppid());
  // The entry sets a path but no name. The name still comes from the real system and is not taken
  // from "/anders".
  EXPECT_EQ(ueberschrieben.proc_name(ich), procName(ich));
  EXPECT_EQ(ueberschrieben.runningApplicationWithProcessIdentifier(ich)->bundleIdentifier, "com.beispiel.ich");
}

TEST(SimulationIdentitaetTest, ProcLiestDasEchteSystem) {
  ProcIdentitaet proc;
  const pid_t ich = ::getpid();
  char pfad[4096] = {};
  // readlink does not add a terminating NUL. The zeroed buffer, together with the size-1 limit,
  // keeps `pfad` terminated.
  ASSERT_GT(::readlink("/proc/self/exe", pfad, sizeof(pfad) - 1), 0);
  EXPECT_EQ(proc.proc_pidpath(ich), std::string(pfad));
  EXPECT_EQ(proc.proc_pidinfo_ppid(ich), ::getppid());

  // The parent sits after the last ')', whatever the name holds.
  char alterName[17] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, alterName), 0);
  // The new name imitates the fields of the stat line. Reading up to the first ')' would see "S 1"
  // and report parent 1, so only a split at the last ')' gets the real parent. The name fits the
  // 16-byte thread-name limit.
  ASSERT_EQ(::prctl(PR_SET_NAME, "a) S 1 (b"), 0);
  EXPECT_EQ(proc.proc_name(ich), "a) S 1 (b");
  EXPECT_EQ(proc.proc_pidinfo_ppid(ich), ::getppid());
  // The old thread name is restored so that later tests see the process as before.
  ASSERT_EQ(::prctl(PR_SET_NAME, alterName), 0);

  // Pids 0, -1 and 0x3FFFFFFF have no /proc entry, so every query for them returns nothing.
  for (pid_t keiner : {0, -1, 0x3FFFFFFF}) {
    EXPECT_FALSE(proc.proc_pidinfo_ppid(keiner));
    EXPECT_FALSE(proc.proc_pidpath(keiner));
    EXPECT_FALSE(proc.proc_name(keiner));
  }
  EXPECT_FALSE(proc.runningApplicationWithProcessIdentifier(ich));
  EXPECT_TRUE(proc.runningApplicationsWithBundleIdentifier("com.beispiel").empty());
  EXPECT_FALSE(proc.responsibility_get_pid_responsible_for_pid());  // Linux has no such function
}

TEST(SimulationIdentitaetTest, OhneAudioSystemAntwortetAllesStop) {
  KeineHAL hal;
  const OSStatus stop = kAudioHardwareNotRunningError;
  EXPECT_EQ(stop, 1937010544);
  EXPECT_EQ(groesse(hal, 1, kAudioHardwarePropertyProcessObjectList).first, stop);
  // Because the start value 77 comes back unchanged, the call must not have written its output
  // parameter.
  EXPECT_EQ(wert<AudioObjectID>(hal, 1, kAudioHardwarePropertyDefaultOutputDevice, 77u),
            std::make_pair(stop, 77u));  // out-parameters untouched
  auto adresse = glob(kAudioHardwarePropertyDefaultOutputDevice);
  EXPECT_EQ(hal.AudioObjectAddPropertyListenerBlock(1, &adresse, nullptr, nullptr), stop);
  EXPECT_EQ(hal.AudioObjectRemovePropertyListenerBlock(1, &adresse, nullptr, nullptr), stop);
  AudioObjectID id = 0;
  EXPECT_EQ(hal.AudioHardwareCreateProcessTap(CATapDescription{}, &id), stop);
  EXPECT_EQ(hal.AudioHardwareCreateAggregateDevice(AudioAggregateDeviceDescription{}, &id), stop);
  // Neither failed creation call wrote an id, so `id` is still 0.
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(hal.AudioHardwareDestroyProcessTap(5), stop);
  EXPECT_EQ(hal.AudioHardwareDestroyAggregateDevice(5), stop);
  AudioDeviceIOProcID proc = nullptr;
  EXPECT_EQ(hal.AudioDeviceCreateIOProcIDWithBlock(&proc, 5, nullptr, {}), stop);
  EXPECT_EQ(hal.AudioDeviceStart(5, proc), stop);
  EXPECT_EQ(hal.AudioDeviceStop(5, proc), stop);
  EXPECT_EQ(hal.AudioDeviceDestroyIOProcID(5, proc), stop);
  // Host time must not go backwards, and in this backend converting ticks to nanoseconds returns
  // the same number.
  const auto a = hal.AudioGetCurrentHostTime();
  const auto b = hal.AudioGetCurrentHostTime();
  EXPECT_LE(a, b);
  EXPECT_EQ(hal.AudioConvertHostTimeToNanos(a), a);
}

// ---- the composition root, in a process of its own --------------------------------------------

nlohmann::json plattformMit(std::optional<std::string> szenario) {
  // The scenario variable is either set to the given text or removed from the child's environment
  // altogether. This way "unset" and "empty" are tested as separate cases.
  ProzessOptionen o;
  if (szenario) {
    o.umgebung["ZAVREN_AUDIO_SIMULATION"] = *szenario;
  } else {
    o.ohne.push_back("ZAVREN_AUDIO_SIMULATION");
  }
  // The platform tool runs in its own process. It must exit with 0 even for a broken scenario and
  // print a JSON report, which is parsed here.
  Lauf lauf = ausfuehren(ZAVREN_WERKZEUG_simulation_plattform, o);
  EXPECT_EQ(lauf.code, 0) << lauf.fehler;
  return nlohmann::json::parse(lauf.ausgabe);
}

TEST(SimulationIdentitaetTest, DieUmgebungWaehltDiePlattform) {
  // An unset variable and an empty one both select the backend without an audio system.
  for (std::optional<std::string> ohne : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto p = plattformMit(ohne);
    EXPECT_TRUE(p["fehler"].is_null());
    EXPECT_EQ(p["status"], kAudioHardwareNotRunningError);
    EXPECT_FALSE(p["zustimmung_laedt"].get<bool>());
    // A parent of 0 for init can only come from the native /proc identity, not from a scenario.
    EXPECT_EQ(p["eltern_von_1"], 0);  // init's parent, read from /proc
  }

  auto sim = plattformMit(quelle("examples/einfach.json"));
  EXPECT_TRUE(sim["fehler"].is_null());
  EXPECT_EQ(sim["status"], 0);
  EXPECT_EQ(sim["prozesse"], 4);
  EXPECT_TRUE(sim["zustimmung_laedt"].get<bool>());

  // An unusable scenario: the error names the file and the problem, and
  // everything else answers as if there were no audio system.
  // Named per process: copies of this suite may run at once.
  const std::string kaputt =
      (std::filesystem::temp_directory_path() / ("zavren-sim-kaputt-" + std::to_string(::getpid()) + ".json"))
          .string();
  // A process entry without "pid", which the scenario reader must reject.
  std::ofstream(kaputt) << R"({"prozesse": [{"objekt": 5}]})";
  auto fehler = plattformMit(kaputt);
  EXPECT_EQ(fehler["code"], "simulation");
  // The message gives the file path as it was passed in, then the field path of the missing key.
  EXPECT_EQ(fehler["fehler"], "Szenario " + kaputt + ": prozesse[0].pid fehlt");
  EXPECT_EQ(fehler["status"], kAudioHardwareNotRunningError);
  // The file is removed only after the check, because the child process reads it by name.
  std::filesystem::remove(kaputt);

  // A path that does not exist is reported as "Datei nicht gefunden", again prefixed with the path
  // as given.
  auto fehlt = plattformMit("gibt/es/nicht.json");
  EXPECT_EQ(fehlt["fehler"], "Szenario gibt/es/nicht.json: Datei nicht gefunden");
}

}  // namespace
}  // namespace zavren::test
