// The applications a user knows on a Linux desktop, read from a fixture
// process table and fixture desktop entries: which process leads a Flatpak
// instance or a systemd app unit, which desktop id and name it has, and how
// app origin resolves a helper through them.
#if defined(ZAVREN_MIT_PULSE)

#include "plattform/linux/desktop_identitaet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "coreaudio/app_herkunft.h"
#include "coreaudio/plattform.h"
#include "desktop/desktop_baum.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

const std::string kNutzer = "0::/user.slice/user-1000.slice/user@1000.service";
std::string cgroup(const std::string& unterhalbNutzer) { return kNutzer + unterhalbNutzer + "\n"; }

std::string flatpakInfo(const std::string& app, const std::string& instanz) {
  std::string text = "[Application]\nname=" + app + "\nruntime=runtime/org.example.Platform/x86_64/1\n";
  if (!instanz.empty()) text += "\n[Instance]\ninstance-id=" + instanz + "\napp-path=/var/lib/flatpak/app/x\n";
  return text;
}

// One desktop session: its shell, apps launched into scopes and services,
// a Flatpak app in its sandbox, and processes that are no application.
class DesktopIdentitaetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<DesktopBaum::Prozess> prozesse = {
        {1, 0, "systemd", "0::/init.scope\n", {}},
        {900, 1, "systemd", cgroup("/init.scope"), {}},
        {910, 900, "gnome-shell", cgroup("/session.slice/org.gnome.Shell@wayland.service"), {}},
        // launched by the shell into a scope, with a helper and its helper
        {1000, 910, "anruf", cgroup("/app.slice/app-gnome-org.example.Anruf-1000.scope"), {}},
        {1001, 1000, "anruf-helfer", cgroup("/app.slice/app-gnome-org.example.Anruf-1000.scope"), {}},
        {1002, 1001, "Web (Inhalt) 2", cgroup("/app.slice/app-gnome-org.example.Anruf-1000.scope/tab"), {}},
        {1100, 910, "zwei", cgroup("/app.slice/app-gnome-org.example.Zwei\\x2dTeile-1100.scope"), {}},
        {1200, 900, "firefox", cgroup("/app.slice/app-org.mozilla.firefox@a1b2c3.service"), {}},
        {1201, 1200, "Isolated Web Co", cgroup("/app.slice/app-org.mozilla.firefox@a1b2c3.service"), {}},
        {1300, 910, "ohne", cgroup("/app.slice/app-org.example.Ohne-1300.scope"), {}},
        {1400, 910, "fehlt", cgroup("/app.slice/app-gnome-org.example.Fehlt-1400.scope"), {}},
        {1500, 910, "versteckt", cgroup("/app.slice/app-gnome-org.example.Versteckt-1500.scope"), {}},
        {1550, 910, "geloescht", cgroup("/app.slice/app-gnome-org.example.Geloescht-1550.scope"), {}},
        {1700, 910, "dolphin", cgroup("/app.slice/app-kde4-dolphin-1700.scope"), {}},
        {1800, 900, "uhr", cgroup("/app.slice/app-org.example.Uhr@autostart.service"), {}},
        // a Flatpak app: the scope holds the sandbox's outer bwrap, the
        // sandbox's init (also bwrap) and the app with its child
        {2000, 910, "bwrap", cgroup("/app.slice/app-flatpak-org.example.Flach-2000.scope"), {}},
        {2001, 2000, "bwrap", cgroup("/app.slice/app-flatpak-org.example.Flach-2000.scope"),
         flatpakInfo("org.example.Flach", "1234567")},
        {2002, 2001, "flach", cgroup("/app.slice/app-flatpak-org.example.Flach-2000.scope"),
         flatpakInfo("org.example.Flach", "1234567")},
        {2003, 2002, "flach-helfer", cgroup("/app.slice/app-flatpak-org.example.Flach-2000.scope"),
         flatpakInfo("org.example.Flach", "1234567")},
        // a sandbox without an init of its own and without instance id, in no app unit
        {2100, 3000, "spiel", cgroup("/app.slice/vte-spawn-1f2e.scope"), flatpakInfo("org.example.Spiel", "")},
        {2101, 2100, "spiel-ton", cgroup("/app.slice/vte-spawn-1f2e.scope"), flatpakInfo("org.example.Spiel", "")},
        // a second instance of the same app: its own leader
        {2200, 2100, "spiel", cgroup("/app.slice/vte-spawn-1f2e.scope"), flatpakInfo("org.example.Spiel", "99")},
        // no application
        {3000, 910, "bash", cgroup("/session.slice/vte-spawn-9a8b.scope"), {}},
        {3001, 1, "pipewire", cgroup("/session.slice/pipewire.service"), {}},
        // only the named systemd hierarchy (cgroup v1)
        {3100, 910, "anruf", "12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/"
                             "app.slice/app-gnome-org.example.Anruf-3100.scope\n", {}},
    };
    for (const auto& p : prozesse) baum_.prozess(p);

    baum_.eintrag("system", "org.example.Anruf.desktop", "Name=Call\nName[de]=Anruf\nName[de_AT]=Anruf (AT)\n");
    baum_.eintrag("system", "org.example.Zwei-Teile.desktop", "Name=Zwei Teile\n");
    baum_.eintrag("system", "org.mozilla.firefox.desktop", "Name=Firefox\nName[de]=Firefox-Browser\n");
    baum_.eintrag("system", "org.example.Ohne.desktop", "Name=Ohne Starter\n");
    baum_.eintrag("system", "org.example.Versteckt.desktop", "Name=Versteckt\nHidden=true\n");
    baum_.eintrag("system", "org.example.Geloescht.desktop", "Name=Gelöscht\n");
    baum_.eintrag("home", "org.example.Geloescht.desktop", "Hidden=true\n");  // the user deleted it
    baum_.eintrag("system", "kde4/dolphin.desktop", "Name=Dolphin\n");
    baum_.eintrag("home", "org.example.Uhr.desktop", "Name=Uhr\n");
    baum_.eintrag("flatpak", "org.example.Flach.desktop", "Name=Flach\n");
    baum_.eintrag("flatpak", "org.example.Spiel.desktop", "Name=Spiel\n");
  }

  DesktopBaum baum_;
};

TEST_F(DesktopIdentitaetTest, LeiterVonInstanzenUndEinheitenSindSichtbareApps) {
  struct Fall {
    pid_t pid;
    std::optional<std::string> app;   // bundle identifier of its running application
    std::optional<std::string> name;  // its name
    std::optional<std::string> appId;
  };
  const std::optional<std::string> keine;
  const Fall faelle[] = {
      {1000, "org.example.Anruf", "Call", "org.example.Anruf"},                 // scope with launcher
      {1001, keine, keine, "org.example.Anruf"},                                // helper: in it, not leading
      {1002, keine, keine, "org.example.Anruf"},                                // in a sub-cgroup of the scope
      {1100, "org.example.Zwei-Teile", "Zwei Teile", "org.example.Zwei-Teile"}, // \x2d undone
      {1200, "org.mozilla.firefox", "Firefox", "org.mozilla.firefox"},          // service with @
      {1201, keine, keine, "org.mozilla.firefox"},
      {1300, "org.example.Ohne", "Ohne Starter", "org.example.Ohne"},           // scope without launcher
      {1400, keine, keine, "org.example.Fehlt"},                                // no desktop entry
      {1500, keine, keine, "org.example.Versteckt"},                            // Hidden=true
      {1550, keine, keine, "org.example.Geloescht"},                            // hidden by the user's own entry
      {1700, "kde4-dolphin", "Dolphin", "kde4-dolphin"},                        // entry in a subdirectory
      {1800, "org.example.Uhr", "Uhr", "org.example.Uhr"},                      // autostart service
      {2000, "org.example.Flach", "Flach", "org.example.Flach"},                // leads the scope
      {2001, keine, keine, "org.example.Flach"},                                // the sandbox's init
      {2002, "org.example.Flach", "Flach", "org.example.Flach"},                // leads the instance
      {2003, keine, keine, "org.example.Flach"},
      {2100, "org.example.Spiel", "Spiel", "org.example.Spiel"},                // sandbox without init
      {2101, keine, keine, "org.example.Spiel"},
      {2200, "org.example.Spiel", "Spiel", "org.example.Spiel"},                // another instance
      {3000, keine, keine, keine},
      {3001, keine, keine, keine},
      {3100, "org.example.Anruf", "Call", "org.example.Anruf"},                 // cgroup v1
      {1, keine, keine, keine},
      {4242, keine, keine, keine},                                              // no such process
      {0, keine, keine, keine},
      {-1000, keine, keine, keine},
  };
  pulse::DesktopIdentitaet id(baum_.desktopWurzel());
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pid);
    const auto app = id.runningApplicationWithProcessIdentifier(f.pid);
    ASSERT_EQ(app.has_value(), f.app.has_value());
    if (app) {
      EXPECT_EQ(app->processIdentifier, f.pid);
      EXPECT_EQ(app->bundleIdentifier, f.app);
      EXPECT_EQ(app->localizedName, f.name);
      EXPECT_EQ(app->activationPolicy, 0);
    }
    EXPECT_EQ(id.appIdVon(f.pid), f.appId);
  }
}

TEST_F(DesktopIdentitaetTest, NameInDerSpracheDesNutzers) {
  const std::pair<std::string, std::string> faelle[] = {
      {"de_AT.UTF-8", "Anruf (AT)"}, {"de_DE.UTF-8", "Anruf"}, {"de_CH@euro", "Anruf"},
      {"fr_FR.UTF-8", "Call"},       {"C", "Call"},
  };
  for (const auto& [sprache, name] : faelle) {
    pulse::DesktopIdentitaet id(baum_.desktopWurzel(sprache));
    EXPECT_EQ(id.runningApplicationWithProcessIdentifier(1000)->localizedName, name) << sprache;
  }
}

TEST_F(DesktopIdentitaetTest, AppsEinerKennungUndDieProzesstabelle) {
  pulse::DesktopIdentitaet id(baum_.desktopWurzel());
  const auto pidsVon = [&](const std::string& bundle) {
    std::vector<pid_t> pids;
    for (const auto& app : id.runningApplicationsWithBundleIdentifier(bundle)) pids.push_back(app.processIdentifier);
    return pids;
  };
  EXPECT_EQ(pidsVon("org.example.Anruf"), (std::vector<pid_t>{1000, 3100}));
  EXPECT_EQ(pidsVon("org.example.Flach"), (std::vector<pid_t>{2000, 2002}));
  EXPECT_EQ(pidsVon("org.example.Spiel"), (std::vector<pid_t>{2100, 2200}));
  EXPECT_TRUE(pidsVon("org.example.Fehlt").empty());
  EXPECT_TRUE(pidsVon("org.example.Versteckt").empty());
  EXPECT_TRUE(pidsVon("org.example.Niemand").empty());

  // A name with blanks and parentheses: the parent is read after the last ')'.
  EXPECT_EQ(id.proc_pidinfo_ppid(1002), 1001);
  EXPECT_EQ(id.proc_name(1002), "Web (Inhalt) 2");
  EXPECT_EQ(id.proc_pidpath(1002), "/usr/bin/Web (Inhalt) 2");
  EXPECT_FALSE(id.proc_pidinfo_ppid(4242));
  EXPECT_FALSE(id.proc_name(4242));
  EXPECT_FALSE(id.proc_pidpath(4242));
  EXPECT_FALSE(id.responsibility_get_pid_responsible_for_pid());
}

// A sandbox controls its own root, so its /.flatpak-info may be anything:
// a FIFO must not block the lookup, and garbage is no instance.
TEST_F(DesktopIdentitaetTest, FremdeFlatpakInfoBlockiertNichtUndZaehltNicht) {
  baum_.prozess({5000, 910, "fifo", cgroup("/session.slice/x.scope"), {}});
  ASSERT_EQ(::mkfifo((baum_.wurzel() / "proc/5000/root/.flatpak-info").c_str(), 0600), 0);
  baum_.prozess({5001, 910, "leer", cgroup("/session.slice/x.scope"), "[Application]\nname=\n"});
  baum_.prozess({5002, 910, "pfad", cgroup("/session.slice/x.scope"), "[Application]\nname=../../etc/x\n"});
  baum_.eintrag("system", "../../etc/x.desktop", "Name=Nein\n");
  pulse::DesktopIdentitaet id(baum_.desktopWurzel());
  for (pid_t pid : {5000, 5001}) {
    EXPECT_FALSE(id.runningApplicationWithProcessIdentifier(pid)) << pid;
    EXPECT_FALSE(id.appIdVon(pid)) << pid;
  }
  EXPECT_FALSE(id.runningApplicationWithProcessIdentifier(5002));
}

// App origin through this identity: what `watch` reports for a process
// that records.
TEST_F(DesktopIdentitaetTest, HelferFuehrtUeberSeineElternZumDesktopNamenDerEinheit) {
  pulse::DesktopIdentitaet identitaet(baum_.desktopWurzel("de_DE.UTF-8"));

  EXPECT_EQ(appHerkunft(identitaet, 1002, std::nullopt), (AppHerkunft{1000, "org.example.Anruf", "Anruf"}));
  EXPECT_EQ(appHerkunft(identitaet, 1201, "org.mozilla.firefox"), (AppHerkunft{1200, "org.mozilla.firefox", "Firefox-Browser"}));
  EXPECT_EQ(appHerkunft(identitaet, 2003, std::nullopt), (AppHerkunft{2002, "org.example.Flach", "Flach"}));
  // No application anywhere up the tree: the process's own name.
  EXPECT_EQ(appHerkunft(identitaet, 1400, std::nullopt), (AppHerkunft{std::nullopt, std::nullopt, "fehlt"}));
  // A helper's bundle cut before ".helper" names the app.
  EXPECT_EQ(appHerkunft(identitaet, 3001, "org.example.Spiel.helper"), (AppHerkunft{2100, "org.example.Spiel", "Spiel"}));
}

// The real process table: a process whose root is a directory holding a
// /.flatpak-info (a mount namespace of its own, /usr bound in, chroot) is
// read through /proc/<pid>/root as a Flatpak instance it leads.
TEST(DesktopIdentitaetEchtTest, SandboxWirdDurchSeineWurzelGelesen) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat("/usr/bin/unshare", &st) != 0) GTEST_SKIP() << "no unshare";
  DesktopBaum baum;
  const fs::path sandbox = baum.wurzel() / "sandbox";
  fs::create_directories(sandbox / "usr");
  for (const char* verweis : {"bin", "lib", "lib64"}) {
    const fs::path wirt = fs::path("/") / verweis;
    if (fs::is_symlink(wirt)) fs::create_symlink(fs::read_symlink(wirt), sandbox / verweis);
    else if (fs::exists(wirt)) GTEST_SKIP() << "/" << verweis << " is not a link into /usr";
  }
  std::ofstream(sandbox / ".flatpak-info") << "[Application]\nname=org.example.Echt\n[Instance]\ninstance-id=7\n";
  baum.eintrag("flatpak", "org.example.Echt.desktop", "Name=Echt\n");

  // unshare, sh and chroot replace one another: the sandboxed process keeps
  // the pid we started, and we (outside the sandbox) are its parent.
  ProzessOptionen sandboxStart;
  sandboxStart.argumente = {"-r", "-m", "sh", "-c", R"(mount --rbind /usr "$0/usr" && exec chroot "$0" /usr/bin/sleep 60)",
                            sandbox.string()};
  sandboxStart.eingabe = Eingabe::nullgeraet;
  Prozess sandboxProzess("/usr/bin/unshare", sandboxStart);
  pulse::DesktopIdentitaet id({"/proc", baum.datenVerzeichnisse(), "C"});
  const pid_t pid = sandboxProzess.pid();
  // chroot changes the root before it execs sleep: wait for the exec too, or
  // the name read below is still chroot's.
  const bool drin = warteBis([&] {
    return (id.appIdVon(pid).has_value() && id.proc_name(pid) == "sleep") ||
           sandboxProzess.warteAufEnde(std::chrono::milliseconds(0)).has_value();
  });
  ASSERT_TRUE(drin);
  if (!id.appIdVon(pid)) GTEST_SKIP() << "no mount namespace here: " << sandboxProzess.fehlerAusgabe();

  EXPECT_EQ(id.appIdVon(pid), "org.example.Echt");
  const auto app = id.runningApplicationWithProcessIdentifier(pid);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundleIdentifier, "org.example.Echt");
  EXPECT_EQ(app->localizedName, "Echt");
  EXPECT_EQ(id.proc_pidinfo_ppid(pid), ::getpid());
  EXPECT_EQ(id.proc_name(pid), "sleep");
  EXPECT_FALSE(id.runningApplicationWithProcessIdentifier(::getpid()));
}

}  // namespace
}  // namespace zavren::test

#endif  // ZAVREN_MIT_PULSE
