// Reading the app unit a desktop launched a process in from its cgroup.
#if defined(ZAVREN_MIT_PULSE)

#include "plattform/linux/desktop_app_einheit.h"

#include <gtest/gtest.h>

namespace zavren::test {
namespace {

using pulse::appEinheitAusCgroup;
using pulse::appIdKandidaten;
using Ids = std::vector<std::string>;

TEST(AppEinheitTest, IdLesartenDesEinheitNamens) {
  const std::pair<std::string, Ids> faelle[] = {
      {"app-gnome-org.gnome.Terminal-1234.scope", {"org.gnome.Terminal", "gnome-org.gnome.Terminal"}},
      {"app-org.example.Ohne-77.scope", {"org.example.Ohne"}},
      {"app-flatpak-org.example.App-5678.scope", {"org.example.App", "flatpak-org.example.App"}},
      {"app-org.mozilla.firefox@a1b2.service", {"org.mozilla.firefox"}},
      {"app-gnome-org.mozilla.firefox@a1b2.service", {"org.mozilla.firefox", "gnome-org.mozilla.firefox"}},
      {"app-org.example.Uhr.service", {"org.example.Uhr"}},
      // escaped '-' stays inside its part
      {"app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify-2033.scope",
       {"org.gnome.Evolution-alarm-notify", "gnome-org.gnome.Evolution-alarm-notify"}},
      {"app-org.example.Zwei\\x2dTeile@x.service", {"org.example.Zwei-Teile"}},
      // a launcher that leaves the '-' of an id unescaped
      {"app-gnome-gnome-system-monitor-99.scope", {"gnome-system-monitor", "gnome-gnome-system-monitor"}},
      {"app-gnome-firefox.desktop-12.scope", {"firefox", "gnome-firefox"}},
      // no app unit
      {"app-gnome.scope", {}},  // a scope always ends in -<RANDOM>
      {"app--12.scope", {}},
      {"app.slice", {}},
      {"app-org.example.App.slice", {}},
      {"org.gnome.Shell@wayland.service", {}},
      {"session-2.scope", {}},
      {"", {}},
  };
  for (const auto& [name, ids] : faelle) EXPECT_EQ(appIdKandidaten(name), ids) << name;
}

TEST(AppEinheitTest, SystemdEscapingWirdAufgehoben) {
  EXPECT_EQ(pulse::systemdEntschluesselt("a\\x2db\\x5cc\\x2D"), "a-b\\c-");
  EXPECT_EQ(pulse::systemdEntschluesselt("kaputt\\x2"), "kaputt\\x2");
  EXPECT_EQ(pulse::systemdEntschluesselt("\\xzz\\"), "\\xzz\\");
}

TEST(AppEinheitTest, EinheitAusDerCgroupDatei) {
  const std::string nutzer = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
  struct Fall {
    std::string cgroup;
    std::optional<std::string> pfad;
    std::optional<std::string> id;  // first reading
  };
  const Fall faelle[] = {
      {"0::" + nutzer + "app-gnome-org.example.A-1.scope\n", nutzer + "app-gnome-org.example.A-1.scope",
       "org.example.A"},
      // a sub-cgroup belongs to its unit; the innermost app unit counts
      {"0::" + nutzer + "app-org.example.A@x.service/unter/mehr\n", nutzer + "app-org.example.A@x.service",
       "org.example.A"},
      {"0::" + nutzer + "app-a-1.scope/app-b-2.scope\n", nutzer + "app-a-1.scope/app-b-2.scope", "b"},
      // cgroup v1: the named systemd hierarchy; the unified line wins when both are there
      {"5:cpu:/x\n1:name=systemd:" + nutzer + "app-org.example.B-2.scope\n", nutzer + "app-org.example.B-2.scope",
       "org.example.B"},
      {"1:name=systemd:/init.scope\n0::" + nutzer + "app-c-3.scope\n", nutzer + "app-c-3.scope", "c"},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt, std::nullopt},
      {"0::/\n", std::nullopt, std::nullopt},
      {"5:cpu:" + nutzer + "app-d-4.scope\n", std::nullopt, std::nullopt},  // not the systemd hierarchy
      {"", std::nullopt, std::nullopt},
      {"kaputt", std::nullopt, std::nullopt},
  };
  for (const auto& f : faelle) {
    const auto einheit = appEinheitAusCgroup(f.cgroup);
    EXPECT_EQ(einheit ? std::optional(einheit->pfad) : std::nullopt, f.pfad) << f.cgroup;
    EXPECT_EQ(einheit ? std::optional(einheit->kandidaten.front()) : std::nullopt, f.id) << f.cgroup;
  }
}

}  // namespace
}  // namespace zavren::test

#endif  // ZAVREN_MIT_PULSE
