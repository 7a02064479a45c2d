// Who owns a client or a stream: the pid rules measured on PulseAudio and
// pipewire-pulse, read from the server's property lists.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>
#include <pulse/proplist.h>

#include <map>
#include <string>

#include "plattform/pulse/pulse_kennzeichen.h"

namespace zavren::pulse {
namespace {

using Eigenschaften = std::map<std::string, std::string>;

// Builds a real libpulse property list from the map, takes the Kennzeichen from it and frees the
// list before returning, so each check works only on what kennzeichenAus kept.
Kennzeichen aus(const Eigenschaften& e) {
  pa_proplist* p = pa_proplist_new();
  for (const auto& [k, v] : e) pa_proplist_sets(p, k.c_str(), v.c_str());
  Kennzeichen k = kennzeichenAus(p);
  pa_proplist_free(p);
  return k;
}

TEST(PulseKennzeichen, BesitzerVonStroemen) {
  // A client of pipewire-pulse carries two pids: 300, its application's own claim, and 900 in
  // pipewire.sec.pid, which is pipewire-pulse's process.
  const Eigenschaften pulseClient = {{"application.process.id", "300"},
                                     {"pipewire.sec.pid", "900"},  // pipewire-pulse itself
                                     {"client.api", "pipewire-pulse"}};
  const Eigenschaften nativerClient = {{"application.process.id", "400"}, {"pipewire.sec.pid", "400"}};
  const Eigenschaften nurSichereGemeldet = {{"pipewire.sec.pid", "450"}};
  const Eigenschaften pulseOhnePid = {{"pipewire.sec.pid", "900"}, {"client.api", "pipewire-pulse"}};
  const Eigenschaften sandkasten = {{"application.process.id", "1"},
                                    {"pipewire.access.portal.app_id", "org.example.Sandbox"},
                                    {"client.api", "pipewire-pulse"}};

  struct Fall {
    const char* was;
    Eigenschaften strom;
    Eigenschaften client;
    std::optional<ProzessSchluessel> erwartet;
  };
  // Preference traced by the cases: the stream's application.process.id (123 beats the client's
  // 300), else the client's (300), else the client's pipewire.sec.pid (450), but not when
  // client.api is pipewire-pulse, since 900 would be the server itself; a portal app id stays in
  // the key.
  const std::vector<Fall> faelle = {
      {"the stream's own pid wins", {{"application.process.id", "123"}}, pulseClient, ProzessSchluessel{123, ""}},
      {"else its client's", {}, pulseClient, ProzessSchluessel{300, ""}},
      {"a native PipeWire player: the pid on its client", {}, nativerClient, ProzessSchluessel{400, ""}},
      {"the server's own pid for a native client without a claim", {}, nurSichereGemeldet, ProzessSchluessel{450, ""}},
      {"never pipewire-pulse's pid for its own clients", {}, pulseOhnePid, std::nullopt},
      {"a sandbox keeps its app id in the key", {}, sandkasten, ProzessSchluessel{1, "org.example.Sandbox"}},
      {"a stream pid in a sandbox keeps the client's app id",
       {{"application.process.id", "2"}}, sandkasten, ProzessSchluessel{2, "org.example.Sandbox"}},
      {"nobody", {}, {}, std::nullopt},
  };
  // The client's Kennzeichen is built once per case and passed by pointer beside the stream's.
  for (const auto& f : faelle) {
    const Kennzeichen client = aus(f.client);
    EXPECT_EQ(schluesselVonStrom(aus(f.strom), &client), f.erwartet) << f.was;
  }
  // With a null client pointer only the stream's own pid can give a key, and an empty stream gives
  // none.
  EXPECT_EQ(schluesselVonStrom(aus({{"application.process.id", "77"}}), nullptr), (ProzessSchluessel{77, ""}))
      << "a stream without a known client";
  EXPECT_EQ(schluesselVonStrom(aus({}), nullptr), std::nullopt);
}

TEST(PulseKennzeichen, AnwendungsKennungen) {
  // An empty portal app id reads as none, while a filled application.id is kept as given.
  const Kennzeichen k = aus({{"application.id", "org.example.App"}, {"pipewire.access.portal.app_id", ""}});
  EXPECT_EQ(k.anwendungsID, std::optional<std::string>("org.example.App"));
  EXPECT_EQ(k.portalAppID, std::nullopt) << "an empty app id is none";
}

}  // namespace
}  // namespace zavren::pulse
#endif
